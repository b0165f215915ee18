#include "MarluneCore/BoardOrdering.h"
#include "MarluneCore/BoardStore.h"
#include "MarluneCore/ClipStore.h"
#include "MarluneCore/Settings.h"
#include "support/LibraryFixture.h"

#include <gtest/gtest.h>
#include <map>

namespace marlune {
namespace {

using test::testNow;

class BoardStoreTest : public ::testing::Test {
protected:
    BoardStoreTest()
        : settings(Settings::load(library.dir / "settings.json",
                                  std::chrono::system_clock::time_point(testNow()))),
          store(library.context(), settings,
                [](std::string_view text) { return text.starts_with("AKIA"); }) {}

    Clip add(std::string_view text, const Pinboard& section, Date at = testNow()) {
        return store.addText(text, section, {}, at).clip;
    }
    std::vector<std::string> texts(const Pinboard& section, Date now = testNow()) {
        std::vector<std::string> out;
        for (const auto& item : store.items(section, now)) {
            out.push_back(item.text);
        }
        return out;
    }
    Clip reread(const Clip& clip) { return *ClipStore(library.context(), {}).clip(clip.id); }

    test::Library library;
    Settings settings;
    BoardStore store;
};

TEST(BoardOrderingTest, KeysBetweenNeighbours) {
    const Date now = testNow();
    struct Case {
        std::optional<double> before, after;
        double expected;
    };
    const Case cases[] = {
        {10.0, 11.0, 10.5},  // between two
        {10.0, 10.5, 10.25}, // and again between the lower one and the new one
        {42.0, std::nullopt, 43.0},
        {std::nullopt, 42.0, 41.0},
        {std::nullopt, std::nullopt, secondsSinceReferenceDate(now)},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(BoardOrdering::keyBetween(c.before, c.after, now), c.expected);
    }
    // Placing: below or level with the largest lands one above it; already above stays put.
    EXPECT_EQ(BoardOrdering::placementKey(5.0, 9.0), 10.0);
    EXPECT_EQ(BoardOrdering::placementKey(9.0, 9.0), 10.0);
    EXPECT_EQ(BoardOrdering::placementKey(12.0, 9.0), std::nullopt);
    EXPECT_EQ(BoardOrdering::placementKey(5.0, std::nullopt), std::nullopt);
}

TEST(BoardOrderingTest, PinnedFirstMostRecentlyPinnedThenOpenThenDone) {
    const Date now = testNow();
    auto clip = [&](double key) {
        Clip c = Clip::make(now);
        c.boardOrder = key;
        return c;
    };
    Clip open1 = clip(1), open2 = clip(2), pinnedOld = clip(0), pinnedNew = clip(-5),
         done = clip(99);
    pinnedOld.boardPinnedAt = now - std::chrono::hours(2);
    pinnedNew.boardPinnedAt = now - std::chrono::hours(1);
    done.completedAt = now;
    done.boardPinnedAt = now; // a done item stays in the Done group even when pinned
    std::vector<Clip> list{done, open1, pinnedOld, open2, pinnedNew};
    BoardOrdering::sort(list);
    std::vector<Uuid> ids;
    for (const auto& c : list) {
        ids.push_back(c.id);
    }
    EXPECT_EQ(ids, (std::vector<Uuid>{pinnedNew.id, pinnedOld.id, open2.id, open1.id, done.id}));
}

TEST_F(BoardStoreTest, FirstUseCreatesInboxAndAStaleActiveIdFallsBackToTheFirstSection) {
    EXPECT_TRUE(store.sections().empty());
    const Pinboard inbox = store.activeSection(testNow());
    EXPECT_EQ(inbox.name, "Inbox");
    EXPECT_EQ(store.sections().size(), 1U);
    const Pinboard work = store.createSection("Work", testNow());
    store.setActiveSection(work.id);
    EXPECT_EQ(store.activeSection(testNow()).id, work.id);
    store.deleteSection(work.id);
    EXPECT_EQ(store.activeSection(testNow()).id, inbox.id);
    EXPECT_EQ(store.sectionNamed("INBOX")->id, inbox.id);
}

TEST_F(BoardStoreTest, AddingRefusesEmptyTextAndSecrets) {
    const Pinboard inbox = store.activeSection(testNow());
    for (const auto* text : {"", "  \n\t ", "\u3000"}) {
        try {
            store.addText(text, inbox, {}, testNow());
            FAIL() << "accepted '" << text << "'";
        } catch (const BoardError& error) {
            EXPECT_STREQ(error.what(), "Nothing to add: the text is empty.");
        }
    }
    try {
        store.addText("AKIAIOSFODNN7EXAMPLE", inbox, {}, testNow());
        FAIL();
    } catch (const BoardError& error) {
        EXPECT_EQ(error.kind(), BoardError::Kind::likelySecret);
        EXPECT_STREQ(error.what(), "Looks like a secret — not added");
    }
    EXPECT_EQ(add("  Buy milk \n", inbox).previewText, "Buy milk");
}

TEST_F(BoardStoreTest, CapturingTheSameTextBumpsAndReopensInsteadOfAdding) {
    const Pinboard inbox = store.activeSection(testNow());
    const Clip milk = add("Buy milk", inbox, testNow());
    add("Call Ada", inbox, testNow() + std::chrono::seconds(10));
    store.setDone({milk.id}, true, testNow());
    const auto again = store.addText("Buy milk", inbox, {}, testNow() + std::chrono::minutes(1));
    EXPECT_EQ(again.outcome, BoardStore::CaptureOutcome::bumped);
    EXPECT_EQ(again.clip.id, milk.id);
    EXPECT_FALSE(again.clip.completedAt.has_value());
    EXPECT_EQ(texts(inbox), (std::vector<std::string>{"Buy milk", "Call Ada"}));

    // The same content captured into another section is added there.
    const Pinboard work = store.createSection("Work", testNow());
    EXPECT_EQ(store.addText("Buy milk", work, {}, testNow()).outcome,
              BoardStore::CaptureOutcome::added);
}

TEST_F(BoardStoreTest, AnOldClipPlacedInASectionJumpsToTheTopAndAFreshOneNeedsNoKey) {
    const Pinboard inbox = store.activeSection(testNow());
    const Clip fresh = add("fresh", inbox, testNow());
    EXPECT_FALSE(reread(fresh).boardOrder.has_value());

    ClipStore history(library.context(), {});
    NewClip old;
    old.previewText = "from last year";
    Representation rep;
    rep.utTypeIdentifier = "public.utf8-plain-text";
    rep.text = "from last year";
    old.representations.push_back(rep);
    const Clip stored = history.record(old, test::daysAfter(testNow(), -365));
    store.pinExisting(stored.id, inbox);
    EXPECT_EQ(reread(stored).boardOrder, secondsSinceReferenceDate(testNow()) + 1.0);
    EXPECT_EQ(texts(inbox).front(), "from last year");

    // Placing it again changes nothing.
    store.pinExisting(stored.id, inbox);
    EXPECT_EQ(reread(stored).boardOrder, secondsSinceReferenceDate(testNow()) + 1.0);
}

TEST_F(BoardStoreTest, MovingBetweenNeighboursWritesOnlyTheMovedKey) {
    const Pinboard inbox = store.activeSection(testNow());
    const Clip a = add("a", inbox, testNow());
    const Clip b = add("b", inbox, testNow() + std::chrono::seconds(1));
    const Clip c = add("c", inbox, testNow() + std::chrono::seconds(2));
    EXPECT_EQ(texts(inbox), (std::vector<std::string>{"c", "b", "a"}));
    store.move(c.id, a.id, b.id, testNow()); // between b (above) and a (below)
    EXPECT_EQ(texts(inbox), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_DOUBLE_EQ(*reread(c).boardOrder,
                     (BoardOrdering::orderKey(a) + BoardOrdering::orderKey(b)) * 0.5);
    EXPECT_FALSE(reread(a).boardOrder.has_value());
    store.move(a.id, b.id, std::nullopt, testNow()); // to the very top
    EXPECT_EQ(texts(inbox), (std::vector<std::string>{"a", "b", "c"}));
}

// The section of every case, top to bottom: p4, p3 and p2 pinned together (and so ordered by
// key), then p1 pinned earlier; then the open items c, b, a; then the done item d.
TEST(BoardMove, AMoveHappensWithinTheItemsBandOrIsRefusedWithASentence) {
    struct Case {
        const char* name;
        const char* moved;
        const char* below;                 // ends up directly below the moved item
        const char* above;                 // ends up directly above it
        std::vector<std::string> expected; // the open items after the move; none: refused
        const char* refusal = "";
    };
    const Case cases[] = {
        {"open item to the top of the open ones, below the last pinned",
         "a",
         "c",
         "p1",
         {"p4", "p3", "p2", "p1", "a", "c", "b"}},
        {"open item to the very top, above the pinned ones",
         "a",
         "p4",
         nullptr,
         {},
         "Pinned items stay at the top, so an unpinned item cannot move among them. Pin the item "
         "first, or move it below the pinned items."},
        {"open item between two pinned ones", "b", "p1", "p2", {}, "Pinned items stay at the top"},
        {"open item to the bottom of the open ones",
         "c",
         nullptr,
         "a",
         {"p4", "p3", "p2", "p1", "b", "a", "c"}},
        {"open item below the done one", "c", nullptr, "d", {}, "Done items stay in the Done"},
        {"pinned item among the open ones", "p4", "b", "c", {}, "A pinned item stays above"},
        {"pinned item to the bottom of the pinned ones",
         "p4",
         "c",
         "p1",
         {"p3", "p2", "p1", "p4", "c", "b", "a"}},
        {"pinned item to the top of the pinned ones",
         "p1",
         "p4",
         nullptr,
         {"p1", "p4", "p3", "p2", "c", "b", "a"}},
        {"between two pinned at the same time",
         "p4",
         "p2",
         "p3",
         {"p3", "p4", "p2", "p1", "c", "b", "a"}},
        {"between two pinned at different times",
         "p4",
         "p1",
         "p2",
         {"p3", "p2", "p4", "p1", "c", "b", "a"}},
    };
    for (const auto& c : cases) {
        test::Library library;
        Settings settings = Settings::load(library.dir / "settings.json",
                                           std::chrono::system_clock::time_point(testNow()));
        BoardStore store(library.context(), settings);
        const Pinboard inbox = store.activeSection(testNow());
        std::map<std::string, Uuid> ids;
        int second = 0;
        for (const char* name : {"d", "p1", "p2", "p3", "p4", "a", "b", "c"}) {
            ids[name] =
                store.addText(name, inbox, {}, testNow() + std::chrono::seconds(second++)).clip.id;
        }
        store.setPinned({ids["p1"]}, true, testNow());
        store.setPinned({ids["p2"], ids["p3"], ids["p4"]}, true,
                        testNow() + std::chrono::minutes(1));
        store.setDone({ids["d"]}, true, testNow());
        const auto id = [&](const char* name) {
            return name ? std::optional<Uuid>(ids.at(name)) : std::nullopt;
        };
        const auto openItems = [&] {
            BoardStore::ListFilter open;
            open.includeDone = false;
            std::vector<std::string> out;
            for (const auto& item : store.items(inbox, testNow(), open)) {
                out.push_back(item.text);
            }
            return out;
        };
        const auto before = openItems();
        ASSERT_EQ(before, (std::vector<std::string>{"p4", "p3", "p2", "p1", "c", "b", "a"}))
            << c.name;
        try {
            store.move(ids.at(c.moved), id(c.below), id(c.above), testNow());
            EXPECT_FALSE(c.expected.empty()) << c.name << ": moved where it should be refused";
            EXPECT_EQ(openItems(), c.expected) << c.name;
        } catch (const BoardError& error) {
            EXPECT_TRUE(c.expected.empty()) << c.name << ": refused: " << error.what();
            EXPECT_EQ(error.kind(), BoardError::Kind::refused) << c.name;
            EXPECT_TRUE(std::string(error.what()).starts_with(c.refusal)) << error.what();
            EXPECT_EQ(openItems(), before) << c.name << ": a refused move changed the list";
        }
    }
}

TEST_F(BoardStoreTest, AnItemWithALongTextListsAndCopiesTheWholeText) {
    const Pinboard inbox = store.activeSection(testNow());
    const std::string text(ClipStore::inlineTextLimit + 10, 'y');
    const Clip item = add(text, inbox);
    EXPECT_EQ(texts(inbox), (std::vector<std::string>{text}));
    EXPECT_EQ(store.item(item.id)->text, text);
}

TEST_F(BoardStoreTest, RemovingTakesTheItemOutOfEverySectionAndUndoPutsItBack) {
    const Pinboard inbox = store.activeSection(testNow());
    const Pinboard work = store.createSection("Work", testNow());
    const Clip item = add("shared", inbox);
    store.pinExisting(item.id, work);
    const auto removed = store.removeSelection({item.id});
    EXPECT_EQ(removed.size(), 2U);
    EXPECT_TRUE(texts(inbox).empty());
    EXPECT_TRUE(texts(work).empty());
    EXPECT_FALSE(store.isOnBoard(item.id));
    EXPECT_TRUE(ClipStore(library.context(), {}).clip(item.id)->isLive()); // still in history
    store.restoreMemberships(removed);
    EXPECT_EQ(texts(inbox), std::vector<std::string>{"shared"});
    EXPECT_EQ(texts(work), std::vector<std::string>{"shared"});
}

TEST_F(BoardStoreTest, FilingRefusesABoardSectionAndLeavesEverySection) {
    const Pinboard inbox = store.activeSection(testNow());
    const Pinboard work = store.createSection("Work", testNow());
    const Clip item = add("report", inbox);
    store.pinExisting(item.id, work);
    try {
        store.fileSelection({item.id}, work);
        FAIL();
    } catch (const BoardError& error) {
        EXPECT_STREQ(error.what(), "'Work' is a Board, not an archive.");
        EXPECT_EQ(error.hint(), "Use `board use` to switch sections; `board file` moves items "
                                "OUT of the Board.");
    }
    EXPECT_TRUE(store.isOnBoard(item.id));
    const Pinboard projects = store.createPinboard("Projects", "folder", testNow());
    store.fileSelection({item.id}, projects);
    store.fileSelection({item.id}, projects); // no second membership
    EXPECT_FALSE(store.isOnBoard(item.id));
    const auto boards = ClipStore(library.context(), {}).pinboardsOf(item.id);
    ASSERT_EQ(boards.size(), 1U);
    EXPECT_EQ(boards.front().second, "Projects");
}

TEST_F(BoardStoreTest, MergeNeedsTwoOrMoreTextItems) {
    const Pinboard inbox = store.activeSection(testNow());
    const Clip a = add("first", inbox, testNow());
    const Clip b = add("second", inbox, testNow() + std::chrono::seconds(1));
    const std::vector<std::vector<Uuid>> refused = {
        {}, {a.id}, {a.id, a.id}, {a.id, Uuid::random()}};
    for (const auto& ids : refused) {
        try {
            store.mergeSelection(ids, testNow());
            FAIL() << ids.size() << " ids accepted";
        } catch (const BoardError& error) {
            EXPECT_STREQ(error.what(), "Merge needs two or more text items.");
        }
    }
    const Clip merged = store.mergeSelection({a.id, b.id}, testNow());
    EXPECT_EQ(merged.id, a.id);
    EXPECT_EQ(texts(inbox), std::vector<std::string>{"first\nsecond"});
}

TEST_F(BoardStoreTest, SnoozedItemsLeaveTheListUntilWokenAndTagsMatchWithoutCase) {
    const Pinboard inbox = store.activeSection(testNow());
    const Clip item = add("later", inbox);
    store.snooze({item.id}, testNow() + std::chrono::hours(1));
    EXPECT_TRUE(texts(inbox).empty());
    EXPECT_EQ(texts(inbox, testNow() + std::chrono::hours(2)), std::vector<std::string>{"later"});
    BoardStore::ListFilter snoozed;
    snoozed.snoozedOnly = true;
    EXPECT_EQ(store.items(inbox, testNow(), snoozed).size(), 1U);
    store.wake({item.id});
    store.setTag(" Errands ", true, {item.id}, testNow());
    store.setTag("errands", true, {item.id}, testNow()); // the same tag, not a second one
    BoardStore::ListFilter tagged;
    tagged.tag = "ERRANDS";
    const auto items = store.items(inbox, testNow(), tagged);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items.front().tags, std::vector<std::string>{"Errands"});
}

Representation flavour(std::string_view type, std::optional<std::string> text) {
    Representation rep;
    rep.utTypeIdentifier = std::string(type);
    rep.text = std::move(text);
    if (!rep.text) {
        rep.data = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
    }
    return rep;
}

TEST_F(BoardStoreTest, ItemTextIsTheFirstPlainFlavourElseTheFirstTextualOneElseThePreview) {
    constexpr std::string_view plain = "public.utf8-plain-text";
    constexpr std::string_view rtf = "public.rtf";
    constexpr std::string_view html = "public.html";
    struct Case {
        const char* name;
        std::vector<Representation> flavours;
        std::string expected;
        bool unopenablePlain = false; // the plain flavour sealed under another key
    };
    const std::vector<Case> cases = {
        {"plain only", {flavour(plain, "P1")}, "P1"},
        {"rich before plain", {flavour(rtf, "R2"), flavour(plain, "P2")}, "P2"},
        {"plain before rich", {flavour(plain, "P3"), flavour(rtf, "R3")}, "P3"},
        {"rich only, first by position", {flavour(html, "H4"), flavour(rtf, "R4")}, "H4"},
        {"two plain, first by position", {flavour(plain, "A5"), flavour(plain, "B5")}, "A5"},
        {"plain without text", {flavour(plain, std::nullopt), flavour(rtf, "R6")}, "R6"},
        {"no textual flavour", {flavour("public.png", std::nullopt)}, "preview 7"},
        {"plain that does not open", {flavour(rtf, "R8"), flavour(plain, "P8")}, "preview 8", true},
    };
    const Pinboard inbox = store.activeSection(testNow());
    const ClipCrypto stranger(SymmetricKey::random());
    std::map<Uuid, const Case*> byClip;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        NewClip content;
        content.kind = ClipKind::richText;
        content.previewText = "preview " + std::to_string(i + 1);
        content.representations = cases[i].flavours;
        const Clip clip =
            store.capture(content, inbox, {}, testNow() + std::chrono::seconds(i)).clip;
        if (cases[i].unopenablePlain) {
            library.context()
                .db()
                .prepare("UPDATE Representation SET text = ?2 WHERE clip_id = ?1 AND "
                         "utTypeIdentifier = 'public.utf8-plain-text'")
                .bind(1, clip.id.string())
                .bind(2, stranger.sealText("sealed elsewhere"))
                .run();
        }
        byClip[clip.id] = &cases[i];
    }
    // The listing reads every flavour of the section in one pass; one item at a time reads
    // them clip by clip. Both must choose alike.
    const auto items = store.items(inbox, testNow());
    ASSERT_EQ(items.size(), cases.size());
    for (const auto& item : items) {
        const Case& c = *byClip.at(item.clip.id);
        EXPECT_EQ(item.text, c.expected) << c.name;
        const auto single = store.item(item.clip.id);
        ASSERT_TRUE(single) << c.name;
        EXPECT_EQ(single->text, c.expected) << c.name;
    }
}

TEST_F(BoardStoreTest, ListingOrdersFiltersAndTagsItems) {
    using std::chrono::hours;
    const Pinboard inbox = store.activeSection(testNow());
    const Pinboard work = store.createSection("Work", testNow());
    NewClip image;
    image.kind = ClipKind::image;
    image.previewText = "photo.png";
    image.representations.push_back(flavour("public.png", std::nullopt));
    store.capture(image, inbox, {}, testNow() - hours(6));
    const Clip oldest = add("oldest", inbox, testNow() - hours(5));
    const Clip done = add("done", inbox, testNow() - hours(4));
    const Clip pinned = add("pinned", inbox, testNow() - hours(3));
    const Clip snoozed = add("snoozed", inbox, testNow() - hours(2));
    const Clip newest = add("newest", inbox, testNow() - hours(1));
    add("elsewhere", work, testNow());
    store.setDone({done.id}, true, testNow());
    store.setPinned({pinned.id}, true, testNow());
    store.snooze({snoozed.id}, testNow() + hours(1));
    store.setTag("errands", true, {newest.id, oldest.id}, testNow());
    store.setTag("Bills", true, {newest.id}, testNow());
    store.setTag("calls", true, {newest.id}, testNow());

    auto listed = [&](const BoardStore::ListFilter& filter) {
        std::vector<std::string> out;
        for (const auto& item : store.items(inbox, testNow(), filter)) {
            EXPECT_EQ(item.sectionID, inbox.id);
            EXPECT_EQ(item.sectionName, inbox.name);
            out.push_back(item.text);
        }
        return out;
    };
    using Texts = std::vector<std::string>;
    struct Case {
        const char* name;
        BoardStore::ListFilter filter;
        Texts expected;
    };
    BoardStore::ListFilter openOnly;
    openOnly.includeDone = false;
    BoardStore::ListFilter doneOnly;
    doneOnly.includeOpen = false;
    BoardStore::ListFilter snoozedOnly;
    snoozedOnly.snoozedOnly = true;
    BoardStore::ListFilter everything;
    everything.includeSnoozed = true;
    BoardStore::ListFilter images;
    images.kind = ClipKind::image;
    BoardStore::ListFilter tagged;
    tagged.tag = "ERRANDS";
    BoardStore::ListFilter untaggedDone = doneOnly;
    untaggedDone.tag = "errands";
    const Case cases[] = {
        {"default", {}, Texts{"pinned", "newest", "oldest", "photo.png", "done"}},
        {"open only", openOnly, Texts{"pinned", "newest", "oldest", "photo.png"}},
        {"done only", doneOnly, Texts{"done"}},
        {"snoozed only", snoozedOnly, Texts{"snoozed"}},
        {"snoozed included", everything,
         Texts{"pinned", "newest", "snoozed", "oldest", "photo.png", "done"}},
        {"images", images, Texts{"photo.png"}},
        {"tag, any case", tagged, Texts{"newest", "oldest"}},
        {"tag and done", untaggedDone, Texts{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listed(c.filter), c.expected) << c.name;
    }

    const auto items = store.items(inbox, testNow());
    ASSERT_EQ(items.at(1).clip.id, newest.id);
    EXPECT_EQ(items.at(1).tags, (Texts{"Bills", "calls", "errands"}));
    EXPECT_EQ(items.at(2).tags, Texts{"errands"});
    EXPECT_TRUE(items.at(0).tags.empty());
    // The listing reads the same clip fields as the history does, the preview aside.
    for (const auto& item : items) {
        Clip stored = reread(item.clip);
        stored.previewText.clear();
        EXPECT_EQ(item.clip.id, stored.id);
        EXPECT_EQ(item.clip.primaryKind, stored.primaryKind);
        EXPECT_EQ(item.clip.contentHash, stored.contentHash);
        EXPECT_EQ(item.clip.createdAt, stored.createdAt);
        EXPECT_EQ(item.clip.completedAt, stored.completedAt);
        EXPECT_EQ(item.clip.boardPinnedAt, stored.boardPinnedAt);
        EXPECT_EQ(item.clip.boardOrder, stored.boardOrder);
        EXPECT_EQ(item.clip.previewText, stored.previewText);
    }

    Texts all;
    for (const auto& item : store.allItems(testNow(), {})) {
        all.push_back(item.sectionName + ": " + item.text);
    }
    EXPECT_EQ(all, (Texts{"Inbox: pinned", "Inbox: newest", "Inbox: oldest", "Inbox: photo.png",
                          "Inbox: done", "Work: elsewhere"}));
}

} // namespace
} // namespace marlune
