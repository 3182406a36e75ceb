#include <gtest/gtest.h>

#include <thread>

#include "base/ref_count.h"

namespace {

struct Counted : RefCount {
  explicit Counted(int* deaths) : deaths_(deaths) {}
  ~Counted() override { ++*deaths_; }
  int* deaths_;
};

TEST(RefCount, DestroyedOnceByLastRelease) {
  int deaths = 0;
  auto* o = new Counted(&deaths);
  EXPECT_EQ(o->AddRef(), 1);
  EXPECT_EQ(o->Release(), 0);
  EXPECT_EQ(deaths, 1);
}

TEST(RefCount, ReleaseOfNewObjectFreesNothing) {
  int deaths = 0;
  auto* o = new Counted(&deaths);
  EXPECT_EQ(o->Release(), -1);
  EXPECT_EQ(deaths, 0);
  o->AddRef();  // the stray Release left -1; two AddRefs make one real holder
  EXPECT_EQ(o->AddRef(), 1);
  EXPECT_EQ(o->Release(), 0);
  EXPECT_EQ(deaths, 1);
}

TEST(RefCount, ConcurrentHoldersDestroyExactlyOnce) {
  int deaths = 0;
  auto* o = new Counted(&deaths);
  o->AddRef();  // the creator's hold keeps it alive while the threads run
  auto work = [o] {
    for (int i = 0; i < 1000; ++i) o->AddRef();
    for (int i = 0; i < 1000; ++i) o->Release();
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(o->Release(), 0);
  EXPECT_EQ(deaths, 1);
}

}  // namespace
