// Work run in a child process: its answer, a crash, a child that never ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "datalib/olmio/olmio_internal.h"

namespace {

TEST(OlmContainedRun, AnswerCrashAndTimeLimit) {
  struct Row {
    const char* what;
    bool (*work)();
    OlmContained outcome;
  };
  const Row rows[] = {
      {"succeeds", [] { return true; }, OlmContained::Succeeded},
      {"fails", [] { return false; }, OlmContained::Failed},
      {"throws", []() -> bool { throw 1; }, OlmContained::Failed},
      {"crashes", []() -> bool { std::abort(); }, OlmContained::Died},
      {"never ends",
       []() -> bool {
         for (;;) ::pause();
       },
       OlmContained::TimedOut},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(olm_run_contained(row.work, 300), row.outcome);
  }
}

}  // namespace
