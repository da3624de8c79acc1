/*
 * Google Benchmark timings of ryString growth and formatting, and of ryMessage conversion to text
 * and parsing. Most benchmarks build their input once, outside the timed loop, and reuse one
 * output object inside it, so only the conversion itself is timed. The field-count benchmarks run
 * the same generated text at sizes from 1000 to 40000 fields, and report items per second so that
 * growth with size shows directly. The block benchmark parses one message holding a single large
 * field.
 */
#include "ryMessage.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

void AppendBytes(benchmark::State& state) {
    for (auto _ : state) {
        // A new string in each iteration, so the time includes all growth from empty. The bytes
        // reported equal the appends; for example, an Arg of 1024 adds 1024 bytes per iteration.
        ryString text;
        for (int64_t i = 0; i < state.range(0); ++i)
            text.AppendChar('x');
        benchmark::DoNotOptimize(text.GetText());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(AppendBytes)->Arg(31)->Arg(1024)->Arg(64 * 1024);

void FormatLine(benchmark::State& state) {
    // Built once outside the loop, so each Format reuses the same string.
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
    // The text is built once and parsed again and again into the same message. The field count
    // goes to DoNotOptimize so the parse is not dropped.
    ryString text = SampleMessage().ToText();
    ryMessage message;
    for (auto _ : state) {
        message.Parse(text.GetText());
        benchmark::DoNotOptimize(message.GetFieldCount());
    }
}
BENCHMARK(MessageParse);

// A message of n fields with distinct names, as a peer could send it in one frame.
ryString ManyFieldsText(int64_t n) {
    ryMessage message(ryString("list"));
    // Names run field0, field1, and so on, so every field is distinct.
    for (int64_t i = 0; i < n; ++i)
        message.SetField(("field" + std::to_string(i)).c_str(), "value");
    return message.ToText();
}

// Parsing must grow with the number of fields, not with its square.
void MessageParseFields(benchmark::State& state) {
    ryString text = ManyFieldsText(state.range(0));
    ryMessage message;
    for (auto _ : state) {
        message.Parse(text.GetText());
        benchmark::DoNotOptimize(message.GetFieldCount());
    }
    // Items are fields, so a steady items-per-second figure from 1000 to 40000 means the time
    // grows linearly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(MessageParseFields)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

void MessageToTextFields(benchmark::State& state) {
    // The message is made by parsing the generated text once, before the timed loop.
    ryMessage message(ManyFieldsText(state.range(0)).GetText());
    ryString text;
    for (auto _ : state) {
        message.ToText(text);
        benchmark::DoNotOptimize(text.GetText());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(MessageToTextFields)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

// One download block: a single field of Base64 text.
void MessageParseBlock(benchmark::State& state) {
    ryMessage block(ryString("block"));
    block.SetField("block", std::string(size_t(state.range(0)), 'Q').c_str());
    ryString text = block.ToText();
    ryMessage message;
    for (auto _ : state) {
        message.Parse(text.GetText());
        benchmark::DoNotOptimize(message.GetFieldCount());
    }
    // Bytes are counted over the whole text, message name and framing included, not only the field
    // value.
    state.SetBytesProcessed(state.iterations() * text.GetLength());
}
BENCHMARK(MessageParseBlock)->Arg(10924)->Arg(1 << 20);

} // namespace
