// Start-up and shut-down steps of the foundation's process-wide objects:
// the class registry with the streamable classes, the environment table and
// the search prefixes of the opener. The program's start-up runs the steps
// in this order and the stops in reverse; tests call them directly.
#pragma once

#include "foundation/arrayansistring.h"
#include "foundation/hashtable.h"

namespace kvx {

// Creates the class registry and registers TBASEOBJECT.
void StartClassRegistry();
// Destroys the registry with every registration.
void StopClassRegistry();

// Registers the string array, collection and hash-table classes (and the
// environment's), in the order their ids are listed for start-up.
void RegisterFoundationClasses();

// Creates the environment table (11113 buckets) and the search prefixes
// (one entry, the empty string).
void StartEnvironment();
void StopEnvironment();

// The process-wide environment table; nullptr outside StartEnvironment ..
// StopEnvironment.
TENVIRONMENT* Environment();
// The prefixes the opener tries, in order, in front of a name it looks up;
// nullptr outside StartEnvironment .. StopEnvironment.
TARRAYANSISTRING* SearchPrefixes();

}  // namespace kvx
