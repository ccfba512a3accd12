// The one opening of the inputs of verify, fix and index (the command's and the Python package's):
// it must never wait for a FIFO's writer, also when a FIFO takes a name between a look at it and
// the open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "header_file.h"

namespace {

namespace fs = std::filesystem;

// Points the link `name` at `target`, in one step that never leaves the name free.
void point(const fs::path& name, const std::string& target) {
  const fs::path next = name.string() + ".next";
  fs::remove(next);
  fs::create_symlink(target, next);
  fs::rename(next, name);
}

TEST(CoreOpen, NeverWaitsForAFifoThatTakesTheNameMeanwhile) {
  const fixtures::scratch_dir dir;
  {
    std::FILE* f = std::fopen((dir / "file").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("body", f);
    std::fclose(f);
  }
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path name = dir / "input";
  point(name, "file");

  // The name turns from the file to the FIFO and back as fast as it can while it is opened.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (bool to_fifo = true; !stop.load(); to_fifo = !to_fifo)
      point(name, to_fifo ? "fifo" : "file");
  });
  struct opened_counts {
    int regular = 0, refused = 0;
  };
  auto opening = std::async(std::launch::async, [&] {
    opened_counts counts;
    // Until the name was found as each at least once, however the two threads are scheduled.
    for (int i = 0; !stop.load() && (i < 20000 || counts.regular == 0 || counts.refused == 0);
         ++i) {
      for (const char* mode : {"rb", "r+b"}) {
        bool not_regular = false;
        const unique_file f = open_regular(name.string(), mode, not_regular);
        if (f) {
          ++counts.regular;
          EXPECT_FALSE(not_regular);
        } else {
          ++counts.refused;
          EXPECT_TRUE(not_regular) << "the open failed: " << last_error();
        }
      }
    }
    return counts;
  });
  // Only a guard against the hang of an open that waits: a sound one never comes near it.
  const bool finished = opening.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  stop.store(true);
  swapper.join();
  // A waiting open is freed by a writer, so that the test ends.
  while (opening.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) close(w);
    std::this_thread::yield();
  }
  EXPECT_TRUE(finished) << "an open waited for the FIFO's writer";
  const opened_counts counts = opening.get();
  EXPECT_GT(counts.regular, 0);
  EXPECT_GT(counts.refused, 0);
}

}  // namespace
