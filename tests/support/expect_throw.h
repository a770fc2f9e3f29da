// EXPECT_THROW_MSG: the statement raises exactly `type` (or a descendant)
// with the message `text`.
#pragma once

#include <gtest/gtest.h>

#include <string>

// The flag is set only inside the catch, so a statement that throws nothing fails the EXPECT_TRUE,
// and an exception of another type propagates out of the test. The do/while(0) makes the macro a
// single statement that takes a trailing semicolon.
#define EXPECT_THROW_MSG(statement, type, text)                       \
  do {                                                                \
    bool kvxCaught_ = false;                                          \
    try {                                                             \
      statement;                                                      \
    } catch (const type& kvxError_) {                                 \
      kvxCaught_ = true;                                              \
      EXPECT_EQ(std::string(kvxError_.what()), std::string(text));    \
    }                                                                 \
    EXPECT_TRUE(kvxCaught_) << "expected " #type " from " #statement; \
  } while (0)
