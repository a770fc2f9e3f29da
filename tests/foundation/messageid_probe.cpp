// Compiled on its own by the message-identifier tests, never linked: with
// KVX_PROBE_KNOWN_ID it names an identifier of the table and must compile;
// without it, a misspelling of that identifier, which must not compile.
#include "foundation/baseexceptions.h"

#ifdef KVX_PROBE_KNOWN_ID
#define KVX_PROBE_ID "sinouterror"
#else
#define KVX_PROBE_ID "sinouterorr"
#endif

void RaiseProbe() { kvx::Raise<kvx::EXCEPTION>(kvx::BaseExceptionMessages(), KVX_PROBE_ID); }
