#pragma once
// Process-wide state of the boot that tests put back between cases.

namespace cv {

// Forgets the run, the plugin pass, the lifecycle observer, the router, the host integrations and the
// installed hooks; puts the lifecycle back to uninitialized and empties the startup trace.
void resetRunStateForTesting();

// The pieces resetRunStateForTesting is made of.
void resetObserverForTesting();
void resetBootstrapForTesting();
void resetHostIntegrationsForTesting();

} // namespace cv
