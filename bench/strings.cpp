#include "ryMessage.h"

#include <benchmark/benchmark.h>

namespace {

void AppendBytes(benchmark::State& state) {
    for (auto _ : state) {
        ryString text;
        for (int64_t i = 0; i < state.range(0); ++i)
            text.AppendChar('x');
        benchmark::DoNotOptimize(text.GetText());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(AppendBytes)->Arg(31)->Arg(1024)->Arg(64 * 1024);

void FormatLine(benchmark::State& state) {
    ryString text;
    for (auto _ : state) {
        text.Format("%s: %d of %d (%5.1f%%)", "download", 17, 4096, 12.5);
        benchmark::DoNotOptimize(text.GetText());
    }
}
BENCHMARK(FormatLine);

ryMessage SampleMessage() {
    ryMessage message(ryString("login"));
    message.SetField("mitarbnr", "1234");
    message.SetField("pin", "#0123456789ABCDEF0123456789ABCDEF01234567");
    message.SetField("version", "2.62.8");
    message.SetField("instname", "Filiale Nord");
    return message;
}

void MessageToText(benchmark::State& state) {
    ryMessage message = SampleMessage();
    ryString text;
    for (auto _ : state) {
        message.ToText(text);
        benchmark::DoNotOptimize(text.GetText());
    }
}
BENCHMARK(MessageToText);

void MessageParse(benchmark::State& state) {
    ryString text = SampleMessage().ToText();
    ryMessage message;
    for (auto _ : state) {
        message.Parse(text.GetText());
        benchmark::DoNotOptimize(message.GetFieldCount());
    }
}
BENCHMARK(MessageParse);

} // namespace
