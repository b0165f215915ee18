// Secret detection runs on every copy before anything is stored, on the main thread.
// Goals: a 1 MB text in under 5 ms, a typical 200-byte clip in under 5 microseconds.

#include "ClipboardKit/CaptureGate.h"
#include "ClipboardKit/SecretDetector.h"

#include <array>
#include <benchmark/benchmark.h>
#include <string>

namespace {

using marlune::SecretDetector;
using marlune::SecretPolicy;

// A mix of what people copy: prose, code, log lines, JSON, links with long queries, hashes
// and base-64. Nothing in it is flagged, so every test reads the whole text (the worst case).
std::string ordinaryText(std::size_t size) {
    static constexpr std::array<const char*, 8> pieces = {
        "The quarterly report is attached; the basic numbers look good and the risk desk "
        "signed off on Tuesday. Please review the budget before the meeting at 10:30.\n",
        "for (std::size_t i = 0; i < items.size(); ++i) {\n    total += items[i].price * "
        "items[i].count;\n}\n",
        "2024-05-17T10:22:31.415Z INFO [gateway] request 3f2b9c1e-8a4d-4c11-9e0b-5d6f7a8b9c0d "
        "completed in 42ms status=200 user_id=884211\n",
        "{\"id\": 1715941351415, \"name\": \"skill basket mask\", \"tags\": [\"a\", \"b\"], "
        "\"checksum\": \"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b\"}\n",
        "https://shop.example.org/items/ab12cd34ef?utm_source=newsletter&utm_campaign=spring_sale"
        "&state=eyJyZXR1cm4iOiIvY2FydCIsIm5vbmNlIjoiN2YzYSJ9&sig="
        "e3b0c44298fc1c149afbf4c8996fb924\n",
        "commit 2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae\n",
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJ"
        "RU5ErkJggg+/Zm9vYmFy\n",
        "Set the Authorization header to a bearer token; see docs/api/auth.md, section 4.\n",
    };
    std::string text;
    text.reserve(size + 256);
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += pieces[(i * 5) % pieces.size()];
    }
    text.resize(size);
    return text;
}

void BM_ClassifyOneMegabyte(benchmark::State& state) { // goal: < 5 ms
    const std::string text = ordinaryText(1 << 20);
    for (auto _ : state) {
        benchmark::DoNotOptimize(SecretDetector::classify(text, SecretPolicy{}));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ClassifyOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_ClassifyTypicalClip(benchmark::State& state) { // goal: < 5 us
    const std::string text =
        "Hi Sam, the staging deploy is at https://staging.example.org/releases/2024-05-17 and "
        "the checklist is in ~/notes/release.md. Ping me on 555-0142 if the build fails again.";
    for (auto _ : state) {
        benchmark::DoNotOptimize(SecretDetector::classify(text, SecretPolicy{}));
    }
}
BENCHMARK(BM_ClassifyTypicalClip)->Unit(benchmark::kNanosecond);

void BM_ClassifyTypicalSecret(benchmark::State& state) {
    const std::string text = "export GH_TOKEN=ghp_aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY3zA5bC7d";
    for (auto _ : state) {
        benchmark::DoNotOptimize(SecretDetector::classify(text, SecretPolicy{}));
    }
}
BENCHMARK(BM_ClassifyTypicalSecret)->Unit(benchmark::kNanosecond);

void BM_DecideTextAndHtmlClip(benchmark::State& state) {
    const auto snapshot = marlune::PasteboardSnapshot::fromItems({{{
        marlune::PasteboardSnapshot::Payload::fromText("text/html",
                                                       "<p>Lunch at <b>noon</b> on Friday?</p>"),
        marlune::PasteboardSnapshot::Payload::fromText("UTF8_STRING", "Lunch at noon on Friday?"),
    }}});
    for (auto _ : state) {
        benchmark::DoNotOptimize(marlune::CaptureGate::decide(snapshot, SecretPolicy{}));
    }
}
BENCHMARK(BM_DecideTextAndHtmlClip)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
