/*
 * Gathers facts about the machine, logging them and storing them in WindowSystem along the way.
 * The clock is measured only once the time-stamp flag is known. The MMX, SSE and SSE2 flags come
 * from one feature level rather than straight from the processor record, so a higher feature is
 * reported only when the lower ones are present too. GetMmxFlag reads back what this step stored.
 */
#include "engine/core/system_info.h"

#include <cstdio>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/core/window_state.h"
#include "platform/os/os.h"

const char* const kEngineVersion = "3.06c";

namespace {

constexpr int kDirectXVersion = 0x70000;

// Feature levels: 0 no identification instruction, 1 no MMX, 3 MMX, 4 and SSE, 5 and SSE2.
int FeatureLevel(const platform::ProcessorInfo& processor) {
    // The tests build on each other: a processor record with SSE2 set but SSE clear would still
    // rate 3.
    if (!processor.hasIdentification) return 0;
    if (!processor.hasMmx) return 1;
    if (!processor.hasSse) return 3;
    return processor.hasSse2 ? 5 : 4;
}

// Counts time-stamp ticks over 100 ms of the millisecond clock.
void MeasureProcessorClock() {
    // This is a busy wait, so it holds up its caller for about 100 ms.
    uint64_t before = platform::ReadTimeStampCounter();
    int start = GetMillisecondCount();
    // The mask undoes the wrap of the 31-bit clock: from 0x7FFFFFFE to 5 the masked difference is
    // 7.
    while (((GetMillisecondCount() - start) & 0x7FFFFFFF) < 100) {
    }
    uint64_t ticks = platform::ReadTimeStampCounter() - before;
    // The ticks cover a tenth of a second: 300,000,000 of them give 3000 MHz and 3,000,000,000
    // ticks per second, logged as 3.00.
    WindowSystem.processorMegahertz = static_cast<int>(ticks / 100000);
    WindowSystem.processorTicksPerSecond = ticks * 10;
    WriteLogFormat("ＣＰＵ動作速度：大体%.2fGHz", WindowSystem.processorMegahertz / 1000.0);
}

}  // namespace

int LogSystemInformation() {
    WriteLogText("システムの情報を出力します\n");
    IncreaseLogIndent();
    WriteLogFormat("Tavrel Ver%s\n", kEngineVersion);

    WindowSystem.logicalProcessorCount = platform::GetLogicalProcessorCount();
    WriteLogFormat("論理プロセッサの数 : %d", WindowSystem.logicalProcessorCount);
    WriteLogText("ＯＳ  ");

    platform::OsVersion os = platform::QueryOsVersion();
    WindowSystem.osCode = os.code;
    std::snprintf(WindowSystem.osName, sizeof WindowSystem.osName, "%s ( Build %d %s )", os.name,
                  os.buildNumber, os.detail);
    WriteLogFormat("%s", WindowSystem.osName);

    WindowSystem.directXVersion = kDirectXVersion;
    WindowSystem.timerMinimumPeriod = static_cast<int>(platform::GetTimerMinimumPeriod());

    platform::ProcessorInfo processor = platform::QueryProcessorInfo();
    WindowSystem.hasProcessorIdentification = processor.hasIdentification ? 1 : 0;
    WindowSystem.hasTimeStampCounter = processor.hasIdentification && processor.hasTimeStampCounter ? 1 : 0;
    // When this is skipped the time-stamp flag is 0, and GetMicrosecondCount uses one of its other
    // clocks.
    if (WindowSystem.hasTimeStampCounter) MeasureProcessorClock();

    int level = FeatureLevel(processor);
    switch (level) {
        case 0:
            WriteLogText("ＣＰＵＩＤ命令は使えません\n");
            break;
        case 1:
            WriteLogText("ＭＭＸは使えません\n");
            break;
        default:
            WriteLogText("ＭＭＸ命令を使用します\n");
            if (level >= 4) WriteLogText("ＳＳＥ命令が使用可能です\n");
            if (level >= 5) WriteLogText("ＳＳＥ２命令が使用可能です\n");
            break;
    }
    WindowSystem.hasMmx = level >= 3 ? 1 : 0;
    WindowSystem.hasSse = level >= 4 ? 1 : 0;
    WindowSystem.hasSse2 = level >= 5 ? 1 : 0;

    if (processor.hasIdentification) {
        WriteLogText("ＣＰＵベンダ：");
        for (int piece = 0; piece < 3; ++piece) {
            // The fifth byte stays zero and ends the text, since each four-byte piece of the
            // vendor is copied without a terminator.
            char part[5] = {};
            std::memcpy(part, processor.vendor + piece * 4, 4);
            WriteLogText(part);
        }
        WriteLogText("\n");
        if (processor.name[0] != '\0') {
            std::snprintf(WindowSystem.processorName, sizeof WindowSystem.processorName, "%s",
                          processor.name);
            WriteLogFormat("ＣＰＵ名：%s", WindowSystem.processorName);
        }
    }
    DecreaseLogIndent();
    return 0;
}

int GetMmxFlag() {
    return WindowSystem.hasMmx;
}
