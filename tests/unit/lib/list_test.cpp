/*
 * Exercises a linked list that stores the caller's pointers and is read and changed through one
 * cursor kept in the record. The cursor stands on the item that the next step returns, while
 * insert and remove work on its older side; with no cursor they work at the newest end. A record
 * must go through list_init before any other call. Most tests share a three-item fixture and
 * compare whole walks as strings, in both directions where the links matter.
 */
#include "lib/list.h"

#include "lib/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A list of three fixed items a, b, c, and a walk that reads it back.
struct abc_list : ::testing::Test {
    // The list keeps only addresses of these members, so it must not be used after the fixture is
    // gone.
    char a = 'a', b = 'b', c = 'c', x = 'x';
    list_rec list;
    void SetUp() override {
        ASSERT_EQ(list_init(&list), 1);
        ASSERT_EQ(list_add(&list, &a), 1);
        ASSERT_EQ(list_add(&list, &b), 1);
        ASSERT_EQ(list_add(&list, &c), 1);
    }
    // Moves the list's own cursor: it starts at the oldest item and ends past the newest, so a
    // test that needs a position must set it again afterwards.
    static std::string walk(list_rec* l) {
        std::string s;
        list_rewind(l);
        while (void* p = list_next(l)) s += *static_cast<char*>(p);
        return s;
    }
    // Clearing the cursor first matters, because list_backward goes to the newest item only from
    // no cursor; from a set one it would move a single step.
    static std::string walk_back(list_rec* l) {
        std::string s;
        list_unset(l);
        list_backward(l);
        while (void* p = list_prev(l)) s += *static_cast<char*>(p);
        return s;
    }
    // Turns null into '-', so a missing item fails a comparison instead of crashing the test.
    static char at(void* p) { return p ? *static_cast<char*>(p) : '-'; }
};

}  // namespace

TEST_F(abc_list, WalksInInsertionOrder) {
    list_rewind(&list);
    EXPECT_EQ(at(list_next(&list)), 'a');
    EXPECT_EQ(at(list_next(&list)), 'b');
    EXPECT_EQ(at(list_next(&list)), 'c');
    EXPECT_EQ(list_next(&list), nullptr);
    // Asking again past the end does not start over, although list_forward from no cursor goes to
    // the oldest item.
    EXPECT_EQ(list_next(&list), nullptr);
    EXPECT_EQ(walk_back(&list), "cba");
    EXPECT_EQ(list_count(&list), 3);
    EXPECT_EQ(list_is_first(&list, &a), 1);
    EXPECT_EQ(list_is_first(&list, &b), 0);
    EXPECT_EQ(list_is_last(&list, &c), 1);
    EXPECT_EQ(list_is_last(&list, &b), 0);
}

TEST_F(abc_list, InsertGoesAfterTheItemLastReturned) {
    list_rewind(&list);
    EXPECT_EQ(at(list_next(&list)), 'a');
    EXPECT_EQ(list_insert(&list, &x), 1);
    EXPECT_EQ(at(list_next(&list)), 'b');  // the cursor stayed on b; x is not visited
    EXPECT_EQ(at(list_next(&list)), 'c');
    EXPECT_EQ(walk(&list), "axbc");
    // The backward walk shows that the links in both directions were joined around x.
    EXPECT_EQ(walk_back(&list), "cbxa");
    EXPECT_EQ(list_count(&list), 4);
}

TEST_F(abc_list, InsertAtTheOldestAndWithoutCursor) {
    list_rewind(&list);
    EXPECT_EQ(list_insert(&list, &x), 1);  // cursor on the oldest: x becomes the oldest
    EXPECT_EQ(list_is_first(&list, &x), 1);
    EXPECT_EQ(walk(&list), "xabc");

    list_rec l2;
    list_init(&l2);
    list_add(&l2, &a);
    list_unset(&l2);
    EXPECT_EQ(list_insert(&l2, &x), 1);  // no cursor: added as the newest
    EXPECT_EQ(walk(&l2), "ax");
    // A null item is refused, since list_next uses null to mean the end.
    EXPECT_EQ(list_insert(&l2, nullptr), 0);
}

TEST_F(abc_list, RemoveTakesTheCursorsOlderNeighbour) {
    list_rewind(&list);
    EXPECT_EQ(at(list_next(&list)), 'a');
    // The cursor is on b by now, so its older neighbour is the a just returned. A loop can thus
    // remove the current item and carry on with list_next.
    EXPECT_EQ(at(list_remove(&list)), 'a');
    EXPECT_EQ(at(list_next(&list)), 'b');
    EXPECT_EQ(walk(&list), "bc");
    EXPECT_EQ(list_count(&list), 2);

    list_unset(&list);  // no cursor: the newest goes
    EXPECT_EQ(at(list_remove(&list)), 'c');
    EXPECT_EQ(walk(&list), "b");
    EXPECT_EQ(walk_back(&list), "b");
}

TEST_F(abc_list, RemoveRightAfterRewindChangesNothing) {
    list_rewind(&list);
    // Nothing is older than the oldest item, so there is nothing to take.
    EXPECT_EQ(list_remove(&list), nullptr);
    EXPECT_EQ(list_count(&list), 3);
    EXPECT_EQ(at(list_next(&list)), 'a');  // cursor still on the oldest
    EXPECT_EQ(walk(&list), "abc");
}

TEST_F(abc_list, InsertThenRemoveTakesTheInsertedItem) {
    list_rewind(&list);
    list_next(&list);                  // a
    list_insert(&list, &x);            // a x | b c
    // The cursor still stands on b, but its older neighbour is now x and no longer a.
    EXPECT_EQ(at(list_remove(&list)), 'x');
    EXPECT_EQ(at(list_next(&list)), 'b');
    EXPECT_EQ(walk(&list), "abc");
}

TEST_F(abc_list, RemoveUntilEmpty) {
    for (char want : {'c', 'b', 'a'}) {
        // Without a cursor the newest item goes, which gives the order c, b, a.
        list_unset(&list);
        EXPECT_EQ(at(list_remove(&list)), want);
    }
    EXPECT_EQ(list_remove(&list), nullptr);
    EXPECT_EQ(list_count(&list), 0);
    // Both ends must be cleared with the last item, or the list_add below would link to a node
    // that is gone.
    EXPECT_EQ(list.oldest, nullptr);
    EXPECT_EQ(list.newest, nullptr);
    EXPECT_EQ(list_is_last(&list, &a), 0);
    EXPECT_EQ(list_add(&list, &x), 1);
    EXPECT_EQ(walk(&list), "x");
}

TEST_F(abc_list, GetByIndexNeverWrapsRound) {
    // Stepping on from no cursor leads back to the oldest item, so a lookup that kept stepping
    // would give a for 4 and b for 5. Those rows check that it stops at the end.
    const std::vector<std::pair<int, char>> rows = {
        {0, 'a'}, {1, 'b'}, {2, 'c'}, {3, '-'}, {4, '-'}, {5, '-'}, {-1, '-'}, {1000, '-'}};
    for (auto [i, want] : rows) EXPECT_EQ(at(list_get(&list, i)), want) << "i=" << i;
}

TEST_F(abc_list, RemoveAtIndex) {
    EXPECT_EQ(list_remove_at(&list, 3), nullptr);
    EXPECT_EQ(list_remove_at(&list, -1), nullptr);
    EXPECT_EQ(walk(&list), "abc");
    // Taking the higher index first leaves index 0 pointing at a.
    EXPECT_EQ(at(list_remove_at(&list, 2)), 'c');
    EXPECT_EQ(at(list_remove_at(&list, 0)), 'a');
    EXPECT_EQ(walk(&list), "b");
}

TEST_F(abc_list, CursorMovesAndSkips) {
    list_unset(&list);
    EXPECT_EQ(list_forward(&list), 1);  // from none to the oldest
    EXPECT_EQ(at(list.cursor->data), 'a');
    EXPECT_EQ(list_skip(&list, 2), 1);
    EXPECT_EQ(at(list.cursor->data), 'c');
    EXPECT_EQ(list_forward(&list), -1);  // off the end
    EXPECT_EQ(list.cursor, nullptr);
    EXPECT_EQ(list_backward(&list), 1);  // from none to the newest
    EXPECT_EQ(at(list.cursor->data), 'c');
    // Stops once it leaves the list. Five steps back from c that wrapped round would end on b with
    // a result of 1.
    EXPECT_EQ(list_skip_back(&list, 5), -1);
    EXPECT_EQ(list.cursor, nullptr);
    list_rewind(&list);
    EXPECT_EQ(list_skip(&list, 5), -1);
    // Zero steps succeed even straight after a skip that ran off the end.
    EXPECT_EQ(list_skip(&list, 0), 1);

    list_rec empty;
    list_init(&empty);
    EXPECT_EQ(list_forward(&empty), -1);
    EXPECT_EQ(list_backward(&empty), -1);
    EXPECT_EQ(list_next(&empty), nullptr);
    EXPECT_EQ(list_get(&empty, 0), nullptr);
}

TEST_F(abc_list, AppendAddsTheOtherListsItems) {
    list_rec other;
    list_init(&other);
    list_add(&other, &x);
    list_add(&other, &a);
    // The result is the new count, 3 + 2. The other list keeps its own nodes, and the same item
    // may stand in a list twice.
    EXPECT_EQ(list_append(&list, &other), 5);
    EXPECT_EQ(walk(&list), "abcxa");
    EXPECT_EQ(walk(&other), "xa");
    EXPECT_EQ(list_append(&list, nullptr), 5);
}

TEST_F(abc_list, AppendToItselfDoublesAndEnds) {
    // The source grows while it is being copied, so the copying has to stop after the three
    // original items; running to the end would never finish.
    EXPECT_EQ(list_append(&list, &list), 6);
    EXPECT_EQ(walk(&list), "abcabc");
}

TEST_F(abc_list, EmptyKeepsItems) {
    // Drops the nodes only. The items here are fixture members, which must not be freed.
    EXPECT_EQ(list_empty(&list), 1);
    EXPECT_EQ(list_count(&list), 0);
    EXPECT_EQ(list.cursor, nullptr);
    EXPECT_EQ(walk(&list), "");
    EXPECT_EQ(a, 'a');  // the caller's items are untouched
}

TEST(List, FreeReleasesEveryItem) {
    list_rec l;
    list_init(&l);
    // Items must be separate copies here, because list_free releases the items as well as the
    // nodes.
    for (const char* t : {"one", "two", "three"}) ASSERT_EQ(list_add(&l, strdup0(t)), 1);
    EXPECT_EQ(list_free(&l), 1);  // leaks would show under the sanitizer build
    EXPECT_EQ(list_count(&l), 0);

    // Static, so that the lambda without captures can reach it. It is set to 0 again because the
    // initialiser runs once per process, even if the test is repeated.
    static int freed = 0;
    freed = 0;
    list_rec m;
    list_init(&m);
    list_add(&m, new int(1));
    list_add(&m, new int(2));
    // Items made with new need delete, so the test passes its own release function.
    list_free(&m, [](void* p) { delete static_cast<int*>(p); ++freed; });
    EXPECT_EQ(freed, 2);
}

TEST(List, MissingListAndMissingItem) {
    int v = 1;
    // A null list gives 0 or null, unlike a record that was never initialised, which ends the
    // process.
    EXPECT_EQ(list_init(nullptr), 0);
    EXPECT_EQ(list_add(nullptr, &v), 0);
    EXPECT_EQ(list_count(nullptr), 0);
    EXPECT_EQ(list_next(nullptr), nullptr);
    EXPECT_EQ(list_remove(nullptr), nullptr);
    EXPECT_EQ(list_get(nullptr, 0), nullptr);
    list_rec l;
    list_init(&l);
    EXPECT_EQ(list_add(&l, nullptr), 0);
    EXPECT_EQ(list_count(&l), 0);
}

TEST(List, ErrorReachesTheCallbackAsOneText) {
    std::vector<std::string> got;
    list_rec l;
    list_init(&l, [&](const std::string& t) { got.push_back(t); });
    // The text is formatted first and reaches the callback in one piece with the prefix. Without a
    // callback the result is 1 as well.
    EXPECT_EQ(list_error(&l, "bad %d of %s", 3, "x"), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "LIST: bad 3 of x");

    list_rec quiet;
    list_init(&quiet);
    EXPECT_EQ(list_error(&quiet, "nobody hears %s", "this"), 1);
}

TEST(List, MovedRecordKeepsItsItems) {
    int a = 1, b = 2;
    list_rec l;
    list_init(&l);
    list_add(&l, &a);
    list_add(&l, &b);
    list_rec m(std::move(l));
    EXPECT_EQ(list_count(&m), 2);
    EXPECT_EQ(list_get(&m, 1), &b);
    // The source of a move stays initialised; otherwise this call would end the process.
    EXPECT_EQ(list_count(&l), 0);  // still a usable, empty list
    EXPECT_EQ(list_add(&l, &a), 1);
}

TEST(ListDeathTest, UseBeforeInitEndsTheProcess) {
    int v = 1;
    // EXPECT_EXIT runs the block in a child process, so the exit does not stop the test run, and
    // matches the message on the child's stderr. The second block shows that a mere count is
    // checked too.
    EXPECT_EXIT(
        {
            list_rec l;
            list_add(&l, &v);
        },
        ::testing::ExitedWithCode(1), "Error Using Link List before Init");
    EXPECT_EXIT(
        {
            list_rec l;
            list_count(&l);
        },
        ::testing::ExitedWithCode(1), "Error Using Link List before Init");
}
