// The environment overlay and the cancellation token of the process layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process.h"

namespace kf {
namespace {

using ::testing::ElementsAre;

TEST(MergeEnvironment, LaterEntriesWin) {
    const std::vector<std::string> base = {"PATH=/bin", "Path2=x", "=C:=C:\\dir", "HOME=/root"};
    // With case kept apart, path is a new name beside PATH. HOME is replaced where it stood, and
    // the two NEW entries leave one, holding the later value.
    EXPECT_THAT(
        mergeEnvironment(base, {"HOME=/tmp", "NEW=1", "NEW=2", "path=/usr/bin"}, false),
        ElementsAre("PATH=/bin", "Path2=x", "=C:=C:\\dir", "HOME=/tmp", "NEW=2", "path=/usr/bin"));
    EXPECT_THAT(mergeEnvironment(base, {"path=/usr/bin", "=c:=D:\\", "EMPTY="}, true),
                ElementsAre("path=/usr/bin", "Path2=x", "=c:=D:\\", "HOME=/root", "EMPTY="));
}

TEST(CancelToken, ChildrenEndWithTheirParentButNotTheOtherWay) {
    CancelToken root;
    const CancelToken a = root.child();
    const CancelToken b = a.child();
    EXPECT_FALSE(b.done());
    b.cancel();
    EXPECT_TRUE(b.done());
    EXPECT_FALSE(a.done());
    // c is taken from a after b was cancelled, which shows that a still gives out live tokens; the
    // cancel of root then reaches c two levels down.
    const CancelToken c = a.child();
    root.cancel();
    ASSERT_TRUE(c.reason().has_value());
    EXPECT_TRUE(is(*c.reason(), ErrCancelled));
}

TEST(CancelToken, APassedDeadlineEndsTheToken) {
    const CancelToken root;
    const CancelToken late = root.withTimeout(std::chrono::hours(1));
    const CancelToken past = late.withTimeout(Duration(-1));
    EXPECT_FALSE(late.done());
    ASSERT_TRUE(past.reason().has_value());
    EXPECT_TRUE(is(*past.reason(), ErrDeadline));
    // A child can't outlast its parent: asking for two more hours leaves the deadline that has
    // already passed.
    EXPECT_EQ(past.deadline(), past.withTimeout(std::chrono::hours(2)).deadline());
    EXPECT_FALSE(root.deadline().has_value());
}

}  // namespace
}  // namespace kf
