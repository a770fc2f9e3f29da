// Start and stop of the process-wide objects.
//
// StartUp() creates them in a fixed order before the program does anything
// else; ShutDown() destroys them in reverse. Nothing here relies on the order
// in which the program's files are statically initialised.
#pragma once

namespace kvx {

// Creates every process-wide object in order. Does nothing when already
// started. When a step fails, the steps done so far are undone in reverse
// and the failure is passed on.
void StartUp();

// Destroys the process-wide objects in reverse order. Does nothing when not
// started. Every step runs even when one fails; the first failure is then
// passed on.
void ShutDown();

bool IsStartedUp();

// StartUp() for the lifetime of a scope; shuts down at its end only if this
// object was the one that started (an enclosing start-up stays in effect).
class ScopedStartUp {
 public:
  ScopedStartUp();
  ~ScopedStartUp();
  ScopedStartUp(const ScopedStartUp&) = delete;
  ScopedStartUp& operator=(const ScopedStartUp&) = delete;

 private:
  bool started_;
};

}  // namespace kvx
