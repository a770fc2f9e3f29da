/*
 * Chooses the FileSystemApi in force: a function-local default until an override sets the pointer,
 * which each override puts back when destroyed.
 */
#include "foundation/platform/filesystem.h"

namespace kvx {

namespace {

FileSystemApi& DefaultFileSystem() {
  static FileSystemApi instance;
  return instance;
}

FileSystemApi* current = nullptr;

}  // namespace

FileSystemApi& FileSystem() { return current ? *current : DefaultFileSystem(); }

ScopedFileSystemOverride::ScopedFileSystemOverride(FileSystemApi& replacement)
    : previous_(current) {
  current = &replacement;
}

// Restoring the saved pointer makes overrides nest only when they end in reverse order.
ScopedFileSystemOverride::~ScopedFileSystemOverride() { current = previous_; }

}  // namespace kvx
