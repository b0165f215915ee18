#include "Marlune/BoardCaptureService.h"
#include "Marlune/BoardReminders.h"
#include "MarluneCore/BoardStore.h"
#include "MarluneCore/ClipStore.h"
#include "MarluneCore/Settings.h"
#include "support/FakeActiveWindow.h"
#include "support/FakeBoardServices.h"
#include "support/FakeClipboard.h"
#include "support/FakeKeyInjector.h"
#include "support/LibraryFixture.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

namespace marlune::test {
namespace {

class BoardCaptureTest : public ::testing::Test {
protected:
    BoardCaptureTest()
        : settings(Settings::load(library.dir / "settings.json",
                                  std::chrono::system_clock::time_point(testNow()))),
          service({clipboard, injector, window, scheduler, toast, &sound, &pages},
                  library.context(), settings, [] { return testNow(); },
                  [this] { return static_cast<double>(scheduler.now.count()) / 1000.0; }) {
        window.window = ActiveWindow{"firefox", "Release notes — Mozilla Firefox", 42};
    }

    // The frontmost application answers the copy shortcut after `delay`.
    void selectionCopiedAfter(std::string text, std::chrono::milliseconds delay) {
        scheduler.after(delay, [this, text] { clipboard.setText(text); });
    }
    std::string lastToast() const { return toast.shown.empty() ? "" : toast.shown.back().title; }

    Library library;
    Settings settings;
    FakeClipboard clipboard;
    FakeKeyInjector injector;
    FakeActiveWindow window;
    ManualScheduler scheduler;
    FakeToast toast;
    FakeSoundPlayer sound;
    FakePageAddress pages;
    BoardCaptureService service;
};

TEST_F(BoardCaptureTest, CapturesTheSelectionThenAnswersAlreadyOnForTheSameText) {
    pages.address = "https://example.org/notes";
    int pulses = 0;
    service.pulse = [&] { ++pulses; };
    selectionCopiedAfter("Ship the release", std::chrono::milliseconds(120));
    ASSERT_TRUE(service.capture());
    EXPECT_FALSE(service.capture()); // one at a time
    scheduler.advance(200);
    EXPECT_FALSE(service.inFlight());
    EXPECT_EQ(lastToast(), "Captured");
    ASSERT_EQ(injector.steps.size(), 1U);
    const auto& chord = std::get<keyinjection::PressChord>(injector.steps[0]).chord;
    EXPECT_TRUE(chord.modifiers.control);
    EXPECT_FALSE(chord.modifiers.shift);
    EXPECT_EQ(sound.played, std::vector<std::string>{"message-new-instant"});
    EXPECT_EQ(pulses, 1);

    BoardStore store(library.context(), settings);
    const auto items = store.items(store.activeSection(testNow()), testNow());
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].text, "Ship the release");
    EXPECT_EQ(items[0].clip.sourceURL, "https://example.org/notes");
    EXPECT_EQ(items[0].clip.sourceTitle, "Release notes — Mozilla Firefox");

    selectionCopiedAfter("Ship the release", std::chrono::milliseconds(60));
    service.capture();
    scheduler.advance(200);
    EXPECT_EQ(lastToast(), "Already on Inbox");
    EXPECT_EQ(store.items(store.activeSection(testNow()), testNow()).size(), 1U);
}

TEST_F(BoardCaptureTest, XtermSelectionIsReadFromPrimaryWithoutAKeyThatInterruptsTheShell) {
    window.window = ActiveWindow{"XTerm", "bash", 43};
    clipboard.selection = "make check";
    clipboard.setText("what the clipboard held");
    ASSERT_TRUE(service.capture());
    scheduler.advance(100);
    EXPECT_TRUE(injector.steps.empty());
    EXPECT_EQ(lastToast(), "Captured");
    BoardStore store(library.context(), settings);
    const auto items = store.items(store.activeSection(testNow()), testNow());
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].text, "make check");

    clipboard.selection.reset();
    service.capture();
    scheduler.advance(100);
    EXPECT_EQ(lastToast(), "Nothing selected");
    EXPECT_TRUE(injector.steps.empty());
}

TEST_F(BoardCaptureTest, NothingSelectedAfterSevenTenthsOfASecond) {
    service.capture();
    scheduler.advance(650);
    EXPECT_TRUE(service.inFlight());
    EXPECT_TRUE(toast.shown.empty());
    scheduler.advance(50);
    EXPECT_FALSE(service.inFlight());
    ASSERT_EQ(toast.shown.size(), 1U);
    EXPECT_EQ(toast.shown[0].title, "Nothing selected");
    EXPECT_EQ(toast.shown[0].subtitle, "There was nothing to add.");
    EXPECT_EQ(toast.shown[0].symbol, "text.cursor");
    EXPECT_EQ(scheduler.pending(), 0U);
}

TEST_F(BoardCaptureTest, SecretsAndConcealedCopiesAreNotStored) {
    pages.address = "file:///etc/passwd"; // not a page address
    selectionCopiedAfter("AKIAIOSFODNN7EXAMPLE", std::chrono::milliseconds(50));
    service.capture();
    scheduler.advance(100);
    EXPECT_EQ(lastToast(), "Looks like a secret — not saved");
    EXPECT_EQ(toast.shown.back().symbol, "key.slash");

    scheduler.after(std::chrono::milliseconds(50), [this] {
        PasteboardSnapshot snapshot;
        snapshot.items.push_back({{PasteboardSnapshot::Payload::fromText("text/plain", "pw"),
                                   PasteboardSnapshot::Payload::fromText(
                                       "x-kde-passwordManagerHint", "secret")}});
        clipboard.setContents(snapshot);
    });
    service.capture();
    scheduler.advance(100);
    EXPECT_EQ(lastToast(), "Nothing captured");
    EXPECT_EQ(toast.shown.back().symbol, "eye.slash");
    EXPECT_EQ(ClipStore(library.context(), {}).liveCount(), 0);
}

TEST_F(BoardCaptureTest, TerminalsKeepCtrlCAndSectionMemoryPicksTheRememberedSection) {
    // A Ctrl+C posted to a terminal interrupts the program running in it.
    const KeyChord ctrlC{{false, true, false, false}, 0x63};
    const KeyChord ctrlShiftC{{true, true, false, false}, 0x63};
    const KeyChord ctrlAltC{{false, true, true, false}, 0x63};
    const std::vector<std::pair<std::string, std::optional<KeyChord>>> cases{
        {"Gnome-terminal", ctrlShiftC}, {"kitty", ctrlShiftC}, {"URxvt", ctrlAltC},
        {"XTerm", std::nullopt},        {"UXTerm", std::nullopt}, {"firefox", ctrlC},
        {"", ctrlC}};
    for (const auto& [windowClass, chord] : cases) {
        EXPECT_EQ(BoardCaptureService::copyShortcut(windowClass), chord) << windowClass;
    }

    BoardStore store(library.context(), settings);
    store.activeSection(testNow());
    const Pinboard reading = store.createSection("Reading", testNow());
    BoardCaptureService::rememberSection(settings, "firefox", reading.id);
    EXPECT_EQ(BoardCaptureService::pickSectionForClip(store, settings, "firefox", testNow()).name,
              "Inbox"); // memory is off
    settings.setBoolean("board.sectionMemoryEnabled", true);
    EXPECT_EQ(BoardCaptureService::pickSectionForClip(store, settings, "firefox", testNow()).name,
              "Reading");
    EXPECT_EQ(BoardCaptureService::pickSectionForClip(store, settings, "kitty", testNow()).name,
              "Inbox");
    settings.setString("board.captureSound", "off");
    selectionCopiedAfter("read later", std::chrono::milliseconds(50));
    service.capture();
    scheduler.advance(100);
    EXPECT_EQ(lastToast(), "Captured");
    EXPECT_TRUE(sound.played.empty());
    EXPECT_EQ(store.items(reading, testNow()).size(), 1U);
}

class BoardRemindersTest : public ::testing::Test {
protected:
    BoardRemindersTest()
        : settings(Settings::load(library.dir / "settings.json",
                                  std::chrono::system_clock::time_point(testNow()))),
          store(library.context(), settings), reminders(center, library.context()) {}

    Library library;
    Settings settings;
    BoardStore store;
    FakeReminderCenter center;
    BoardReminders reminders;
};

TEST_F(BoardRemindersTest, OneRequestPerOpenFutureDueItemKeptInStepWithTheBoard) {
    const Pinboard inbox = store.activeSection(testNow());
    const Clip future = store.addText("Renew passport", inbox, {}, testNow()).clip;
    const Clip past = store.addText("Yesterday's thing", inbox, {}, testNow()).clip;
    store.setDue({future.id}, testNow() + std::chrono::hours(5));
    store.setDue({past.id}, testNow() - std::chrono::hours(1));
    reminders.reconcile(testNow());
    const std::string id = "board.due." + future.id.string();
    ASSERT_EQ(center.pendingRequests.size(), 1U);
    const auto& request = center.pendingRequests.at(id);
    EXPECT_EQ(request.threadIdentifier, "board.due");
    EXPECT_EQ(request.title, "Due on your Board");
    EXPECT_EQ(request.body, "Renew passport");
    EXPECT_EQ(request.fireAt, testNow() + std::chrono::hours(5));

    reminders.reconcile(testNow()); // nothing changed: nothing re-added
    EXPECT_EQ(center.adds, 1);
    store.setDue({future.id}, testNow() + std::chrono::hours(6));
    reminders.reconcile(testNow());
    EXPECT_EQ(center.pendingRequests.at(id).fireAt, testNow() + std::chrono::hours(6));
    store.setDue({future.id}, std::nullopt);
    reminders.reconcile(testNow());
    EXPECT_TRUE(center.pendingRequests.empty());

    // Shown, then done: the notification is withdrawn.
    store.setDue({future.id}, testNow() + std::chrono::hours(1));
    reminders.reconcile(testNow());
    center.deliver(id);
    reminders.reconcile(testNow() + std::chrono::hours(2));
    EXPECT_EQ(center.deliveredIDs.size(), 1U);
    store.setDone({future.id}, true, testNow());
    reminders.reconcile(testNow() + std::chrono::hours(2));
    EXPECT_TRUE(center.deliveredIDs.empty());
}

TEST_F(BoardRemindersTest, RefusalsAreCountedAndTheScheduleFiresAtTheDueTime) {
    const Pinboard inbox = store.activeSection(testNow());
    const Clip item = store.addText("Call the bank", inbox, {}, testNow()).clip;
    store.setDue({item.id}, testNow() + std::chrono::hours(30));
    center.refuse = "not allowed";
    EXPECT_EQ(reminders.reconcile(testNow()).refused, 1);

    ManualScheduler scheduler;
    FakeDesktopNotifications desktop;
    const auto clock = [&] { return testNow() + scheduler.now; };
    ScheduledReminderCenter own(desktop, scheduler, clock);
    BoardReminders scheduled(own, library.context());
    EXPECT_EQ(scheduled.reconcile(clock()).added, 1);
    scheduler.advance(std::chrono::hours(29));
    EXPECT_TRUE(desktop.shown.empty()); // waited in steps of at most a day
    scheduler.advance(std::chrono::hours(1));
    ASSERT_EQ(desktop.shown.size(), 1U);
    EXPECT_EQ(desktop.shown[0].title, "Due on your Board");
    EXPECT_EQ(desktop.shown[0].body, "Call the bank");
    EXPECT_TRUE(own.pending().empty());
    store.removeSelection({item.id});
    scheduled.reconcile(clock());
    EXPECT_EQ(desktop.closed, std::vector<std::uint32_t>{1});
}

} // namespace
} // namespace marlune::test
