// Test seams of VRwdUd.so, exported with C linkage for the tests that load the module (read them
// through GetProcAddress); nothing else calls them.
#pragma once

extern "C" {
// From now on the start of the probe thread for the address at place `index` of its range fails
// when index % modulus == remainder (modulus 0: every start succeeds again).
void UdTesting_FailProbeStarts(int modulus, int remainder);
// Probe jobs (records handed to probe threads) not deleted yet.
int UdTesting_LiveProbeRecords();
// Probe threads that have not ended yet.
int UdTesting_LiveProbeThreads();
}
