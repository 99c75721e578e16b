// The allocation-failure sweep: an operation runs once without failure to count its
// allocations, then once for every allocation with that one failing; each run's outcome is
// checked, and no pool block of the run may be left and no misuse of the firmware reported.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/Firmware.h"

namespace sim {

// What a Reference or Check callback learns about its run.
struct SweepRun {
  uint64_t FailedAllocation = 0;  // 1-based; 0 for the reference run, where none fails
  uint64_t Allocations = 0;       // what the operation asked the pool for in this run
  // Whether the operation got as far as the allocation that was made to fail.
  bool Reached() const { return FailedAllocation != 0 && Allocations >= FailedAllocation; }
};

// A run: Platform (what the operation meets: a fresh firmware, a resident image; what it leaves
// live is not the run's), then the leak baseline, Arrange (the operation's inputs, which Release
// must free too), the operation with allocation N failing (counted from the operation's start),
// Reference or Check, Release, and the leak and misuse checks.
template <typename RESULT>
struct AllocationSweep {
  std::function<void()> Platform;                                   // optional
  std::function<void()> Arrange;                                    // optional
  std::function<RESULT()> Operation;
  std::function<void(const RESULT &, const SweepRun &)> Reference;  // optional: after the good run
  std::function<void(const RESULT &, const SweepRun &)> Check;      // after every failing run
  std::function<void()> Release;                                    // optional
  // Off for an operation whose success leaves state on purpose (a resident page); Check then
  // judges what is left.
  bool ExpectNoLeaks = true;
  // No counting run: allocation 1, 2, ... fails until a run no longer reaches the failing
  // allocation, for operations whose allocations vary from run to run. That last run, which
  // completes without a failure, goes to Check too (Run.Reached() is false).
  bool UntilARunCompletes = false;
};

// Runs the sweep on the fixture's firmware, which Platform may replace. A fatal failure (an
// ASSERT in a callback) ends the sweep.
template <typename RESULT>
void SweepAllocationFailures(std::unique_ptr<Firmware> &Fw, const AllocationSweep<RESULT> &Sweep) {
  auto RunOnce = [&](uint64_t FailedAllocation) {
    if (Sweep.Platform) {
      Sweep.Platform();
    }
    Firmware &F = *Fw;
    const uint64_t Baseline = F.AllocationCount();
    const size_t Misuses = F.Failures().size();
    if (Sweep.Arrange) {
      Sweep.Arrange();
    }
    if (::testing::Test::HasFatalFailure()) {
      return SweepRun{};
    }
    const uint64_t Start = F.AllocationCount();
    F.FailAllocation(FailedAllocation);
    const RESULT Result = Sweep.Operation();
    F.FailAllocation(0);
    const SweepRun Run{FailedAllocation, F.AllocationCount() - Start};
    if (FailedAllocation == 0) {
      if (Sweep.Reference) {
        Sweep.Reference(Result, Run);
      }
    } else {
      Sweep.Check(Result, Run);
    }
    if (Sweep.Release) {
      Sweep.Release();
    }
    if (Sweep.ExpectNoLeaks) {
      const std::string Report = F.LeakReport(Baseline);
      EXPECT_TRUE(Report.empty()) << Report;
    }
    EXPECT_EQ(F.Failures().size(), Misuses) << "the run misused the firmware";
    return Run;
  };

  if (Sweep.UntilARunCompletes) {
    constexpr uint64_t Limit = 100000;
    for (uint64_t N = 1;; ++N) {
      SCOPED_TRACE("failing allocation " + std::to_string(N));
      if (!RunOnce(N).Reached() || ::testing::Test::HasFatalFailure()) {
        return;
      }
      if (N == Limit) {
        ADD_FAILURE() << "no run completed within " << Limit << " allocations";
        return;
      }
    }
  }
  uint64_t Total = 0;
  {
    SCOPED_TRACE("reference run, no allocation failing");
    Total = RunOnce(0).Allocations;
  }
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  EXPECT_GT(Total, 0u) << "the operation allocates nothing: there is nothing to sweep";
  for (uint64_t N = 1; N <= Total; ++N) {
    SCOPED_TRACE("failing allocation " + std::to_string(N) + " of " + std::to_string(Total));
    (void)RunOnce(N);
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
  }
}

}  // namespace sim
