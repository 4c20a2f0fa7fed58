// Built into each end-to-end test program with the name CTest's tests of it
// begin with (CASES_PREFIX): a failing case keeps what it saw and says how to
// run it again (evidence.h).

#include "evidence.h"

namespace
{

[[maybe_unused]] const bool keepsEvidence = harness::keepEvidenceOfFailures(CASES_PREFIX);

} // namespace
