#include <gtest/gtest.h>

#include <QLabel>
#include <QTableWidget>
#include <atomic>
#include <chrono>
#include <future>

#include "hospital/WorklistDialog.h"
#include "tests/support/EventWait.h"

namespace tovira::hospital {
namespace {

using namespace std::chrono_literals;

// A server that answers only when the test lets it (or after ten seconds).
struct SlowServer {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> returned{false};

  WorklistDialog::Query Query() {
    return [this] {
      released.wait_for(10s);
      returned.store(true);
      dicom::WorklistAnswer answer;
      answer.entries.push_back({});
      answer.entries.back().patient.patientId = "4321";
      return answer;
    };
  }
};

// Cancel closes the list at once although the server has not answered; its
// late answer reaches no dialog, and the query is joined when its keeper goes.
TEST(WorklistDialogTest, ClosingTheListNeverWaitsForASlowServer) {
  SlowServer server;
  {
    UnansweredQueries unanswered;
    {
      WorklistDialog list(server.Query(), unanswered);
      list.show();
      list.reject();
    }
    EXPECT_FALSE(server.returned.load()) << "the list waited for the server as it closed";
    server.release.set_value();
  }
  EXPECT_TRUE(server.returned.load());
}

// An answer that comes while the list is open is shown in it.
TEST(WorklistDialogTest, AnAnswerWhileTheListIsOpenIsShown) {
  SlowServer server;
  UnansweredQueries unanswered;
  WorklistDialog list(server.Query(), unanswered);
  list.show();
  server.release.set_value();
  ASSERT_TRUE(test::WaitUntil([&] { return list.answered(); }, 5s));
  EXPECT_EQ(list.table()->rowCount(), 1);
  EXPECT_EQ(list.status()->text(), QStringLiteral("検査を選んでください。"));
}

}  // namespace
}  // namespace tovira::hospital
