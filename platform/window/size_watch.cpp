#include "platform/window/size_watch.h"

namespace platform::window_detail {

void AwaitSize(SizeWatch& watch, WindowSize size, unsigned long from, uint32_t now, AwaitedAnswer answer,
               int askAgain) {
    if (!(watch.awaiting && size == watch.awaited)) {
        watch.askAgainIfRefused = askAgain;
        watch.awaitedAgain = false;
    }
    watch.awaiting = true;
    watch.awaited = size;
    watch.awaitedFrom = from;
    watch.answer = answer;
    watch.askedAt = now;
    watch.answeredAt = 0;
    watch.given = watch.dragged = false;  // the platform's own size takes their place
}

bool WouldAwait(const SizeWatch& watch, WindowSize size, bool evenIfKept) {
    const bool same = watch.awaiting ? size == watch.awaited : size == watch.has;
    return !same || evenIfKept;
}

SizeAction NoticeSize(SizeWatch& watch, WindowSize size, unsigned long request, uint32_t now, bool buttonHeld) {
    const bool resized = !(size == watch.has);
    watch.has = size;
    watch.noticedAt = now;
    if (watch.awaiting) {
        if (request < watch.awaitedFrom) return {};  // made before the request: no answer to it
        // another size: on the window manager's way to the one asked, or what it keeps instead
        if (!(size == watch.awaited)) {
            watch.answeredAt = now;
            return {};
        }
        watch.awaiting = false;
        return {SizeStep::Follow, size};
    }
    // given from outside: followed as it comes, and the sizing rule's once the window manager is
    // done with it; a person's drag holds the frame with a button while the window is sized
    if (resized) {
        watch.given = true;
        watch.dragged = watch.dragged || buttonHeld;
    }
    return {SizeStep::Follow, size};
}

SizeAction SettleSizes(SizeWatch& watch, uint32_t now, bool buttonHeld) {
    if (watch.awaiting) {
        const uint32_t settle =
            watch.answer == AwaitedAnswer::Request ? kRefusalSettleWait : kStateChangeSettleWait;
        const bool answered = watch.answeredAt != 0;
        const bool refused = answered && now - watch.answeredAt >= settle;
        if (!refused && now - watch.askedAt < kAnswerWait) return {};
        if (answered && watch.askAgainIfRefused > 0) {
            --watch.askAgainIfRefused;
            return {SizeStep::AskAgain, watch.awaited};
        }
        if (!answered && watch.askAgainIfRefused > 0 && !watch.awaitedAgain) {
            watch.awaitedAgain = true;
            watch.askedAt = now;
            return {};
        }
        watch.awaiting = false;
        return {answered ? SizeStep::TellKept : SizeStep::GiveUp, watch.has};
    }
    if (!watch.given) return {};
    if (now - watch.noticedAt < (watch.dragged ? kDragSettleWait : kGivenSettleWait) || buttonHeld) return {};
    watch.given = watch.dragged = false;
    return {SizeStep::ApplyRule, watch.has};
}

bool HasSizesToSettle(const SizeWatch& watch) {
    return watch.awaiting || watch.given;
}

}  // namespace platform::window_detail
