// Strings, double-byte helpers, numbers, the ring buffer and the handle chain.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/containers.h"
#include "engine/core/numbers.h"
#include "engine/core/strings.h"

namespace {

// For set 1 the lead bytes are 0x81 to 0x9F and 0xE0 to 0xFC, the Shift-JIS ranges, and the cases
// lie on both sides of those limits. Set 0 gives the same answers for the two bytes tried with it.
TEST(DoubleByte, LeadBytesByCharacterSet) {
    struct Case {
        unsigned char byte;
        int charset;
        int lead;
    } cases[] = {
        {0x80, 1, 0}, {0x81, 1, 1}, {0x9F, 1, 1}, {0xA0, 1, 0}, {0xDF, 1, 0},
        {0xE0, 1, 1}, {0xFC, 1, 1}, {0xFD, 1, 0}, {0x41, 1, 0}, {0x80, 2, 1},
        {0xA0, 3, 1}, {0xFF, 4, 1}, {0x7F, 4, 0}, {0xA0, 0, 0}, {0x81, 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(IsDoubleByteLead(&c.byte, c.charset), c.lead) << int(c.byte);
}

// The answer is 0 for a single byte, 1 for a lead byte, 2 for a trail byte and -1 outside the
// text. The terminator at index 5 counts as outside, and a lead byte with nothing to pair with, at
// index 4, counts as single.
TEST(DoubleByte, ClassifyWalksFromTheStartAndStopsAtTheTerminator) {
    // "a", "あ" (0x82 0xA0), "b", then a lone lead byte right before the terminator
    const char text[] =
        "a\x82\xA0"
        "b\x82";
    struct Case {
        int index;
        int expected;
    } cases[] = {{-1, -1}, {0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 0}, {5, -1}, {6, -1}, {100, -1}};
    for (const Case& c : cases) EXPECT_EQ(ClassifyCharAt(text, c.index, 1), c.expected) << c.index;
    // a trail byte that looks like a lead byte stays a trail byte
    EXPECT_EQ(ClassifyCharAt("\x81\x81\x81\x81", 3, 1), 2);
}

TEST(Strings, CopyAndCompare) {
    char buffer[16];
    EXPECT_EQ(CopyText(buffer, "abc"), 3);
    EXPECT_STREQ(buffer, "abc");

    struct LimitedCase {
        const char* source;
        int limit;
        const char* expected;
    } limited[] = {{"abcdef", 3, "abc"}, {"ab", 5, "ab"}, {"abc", 0, ""}, {"abc", -4, ""}};
    // Filling the buffer with x first makes a missing terminator visible. The limit counts
    // characters without the terminator, so a limit of 3 writes four bytes; zero and negative
    // limits give an empty string.
    for (const LimitedCase& c : limited) {
        std::memset(buffer, 'x', sizeof buffer);
        CopyTextLimited(buffer, c.source, c.limit);
        EXPECT_STREQ(buffer, c.expected) << c.source << " " << c.limit;
    }

    EXPECT_EQ(CompareText("abc", "abc"), 0);
    // The result says equal or different, not which text sorts first: a smaller and a larger left
    // side both give 1.
    EXPECT_EQ(CompareText("abc", "abcd"), 1);
    EXPECT_EQ(CompareText("abd", "abc"), 1);
    EXPECT_EQ(CompareTextLimited("abcX", "abcY", 3), 0);
    EXPECT_EQ(CompareTextLimited("abcX", "abcY", 4), 1);
    EXPECT_EQ(CompareTextLimited("ab", "ab", 10), 0);  // equal through the terminator
    EXPECT_EQ(CompareTextLimited("ab", "abc", 10), 1);
}

TEST(Strings, SearchAndUpperCaseStepOverDoubleByteCharacters) {
    // 0x83 0x5C is a katakana whose trail byte equals the backslash
    const char text[] =
        "a\x83\x5C"
        "b\\c";
    const char* found = FindTextChar(text, '\\');
    ASSERT_NE(found, nullptr);
    // The bytes are a, 0x83, 0x5C, b and the backslash at index 4. A plain byte search would stop
    // at index 2.
    EXPECT_EQ(found - text, 4);
    EXPECT_EQ(FindTextChar(text, 'z'), nullptr);

    // 0x82 0x61 is a full-width letter whose trail byte equals 'a'
    char upper[] = "ab\x82\x61z\x81";
    // The text is changed in place, so it has to be an array. The lone lead byte at its end must
    // not carry the walk past the terminator.
    UpperText(upper);
    EXPECT_STREQ(upper, "AB\x82\x61Z\x81");
}

// Negative values get a minus sign and the digits of their magnitude. INT_MIN is the edge case,
// because its magnitude does not fit an int.
TEST(Strings, IntToTextInAnyBase) {
    struct Case {
        int value;
        int base;
        const char* expected;
    } cases[] = {
        {0, 10, "0"},  {-255, 16, "-ff"},         {12345, 10, "12345"},         {35, 36, "z"},
        {5, 2, "101"}, {INT_MAX, 16, "7fffffff"}, {INT_MIN, 10, "-2147483648"},
    };
    for (const Case& c : cases) {
        // The longest result of any int is in base 2: 32 digits, a sign and the terminator, 34
        // bytes.
        char out[40];
        EXPECT_EQ(IntToText(c.value, out, c.base), static_cast<int>(std::strlen(c.expected)));
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(Strings, FormatTextIsBoundedByTheCapacity) {
    char out[8];
    // The result is the length the whole text would have, 11 for 42-abcdefgh, while the buffer of
    // 8 takes seven characters and the terminator. A result of at least the capacity therefore
    // means the text was cut.
    EXPECT_EQ(FormatText(out, sizeof out, "%d-%s", 42, "abcdefgh"), 11);
    EXPECT_STREQ(out, "42-abcd");
    FormatText(out, sizeof out, "%.3f", 1.5);
    EXPECT_STREQ(out, "1.500");
}

TEST(Memory, FillCompareAndOverlappingCopies) {
    unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Bytes 1 to 5 move up by two onto themselves. A plain copy from the front would overwrite 3
    // before reading it and repeat 1 2 1 2 1.
    EXPECT_EQ(MoveBytes(bytes + 2, bytes, 5), 5u);  // destination above the source
    const unsigned char movedUp[8] = {1, 2, 1, 2, 3, 4, 5, 8};
    EXPECT_EQ(CompareBytes(bytes, movedUp, 8), 0);
    EXPECT_EQ(CopyBytes(bytes, bytes + 3, 4), 4u);  // destination below the source
    const unsigned char movedDown[8] = {2, 3, 4, 5, 3, 4, 5, 8};
    EXPECT_EQ(CompareBytes(bytes, movedDown, 8), 0);
    EXPECT_EQ(CompareBytes(bytes, movedUp, 8), 1);
    EXPECT_EQ(CompareBytes(bytes, movedUp, 0), 0);
    FillBytes(bytes, 0xAB, 3);
    FillBytes(bytes + 3, 0, 0);
    EXPECT_EQ(bytes[2], 0xAB);
    EXPECT_EQ(bytes[3], 5);
}

TEST(Numbers, DoubleToIntTruncatesAndGivesTheLowestIntegerOutOfRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const std::pair<double, int32_t> cases[] = {
        {-0.5, 0},
        {-1.5, -1},
        {2.9, 2},
        {2147483647.9, INT32_MAX},
        {-2147483648.9, INT32_MIN},
        {2147483648.0, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {1e300, INT32_MIN},
        {infinity, INT32_MIN},
        {-infinity, INT32_MIN},
        {nan, INT32_MIN},
    };
    for (auto [value, expected] : cases) EXPECT_EQ(DoubleToInt(value), expected) << value;
}

TEST(Numbers, ConversionsTruncateTowardZero) {
    EXPECT_EQ(FloatToInt(2.9f), 2);
    EXPECT_EQ(FloatToInt(-2.9f), -2);
    EXPECT_EQ(IntAbs(-7), 7);
    EXPECT_EQ(FloatAbs(-1.5f), 1.5f);
    EXPECT_EQ(FloatSqrt(16.0f), 4.0f);
    EXPECT_EQ(FloatPow(2.0f, 10.0f), 1024.0f);
    float sine = 0, cosine = 0;
    GetSinCos(0.0f, &sine, &cosine);
    EXPECT_EQ(sine, 0.0f);
    EXPECT_EQ(cosine, 1.0f);
}

TEST(Numbers, WideMultiplyAndDivide) {
    struct Case {
        uint64_t a, b, divisor, quotient;
    } cases[] = {
        {0, 0, 1, 0},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull},
        // a time-stamp counter reading to microseconds at 3 GHz
        {0x0123456789ABCDEFull, 1000000, 3000000000ull, 27328509738828},
        {1ull << 63, 4, 8, 1ull << 62},
    };
    // The product comes as four 32-bit words, lowest first, and the division takes them in that
    // order. In the last case 2^63 x 4 is 2^65, which 64 bits cannot hold, yet the quotient 2^62
    // fits.
    for (const Case& c : cases) {
        uint32_t product[4];
        MulU64To128(c.a, c.b, product);
        unsigned __int128 expected = static_cast<unsigned __int128>(c.a) * c.b;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(product[i], static_cast<uint32_t>(expected >> (32 * i)));
        EXPECT_EQ(DivU128By64(product, c.divisor), c.quotient);
    }
    const uint32_t one[4] = {1, 0, 0, 0};
    // A divisor of zero gives 0 instead of trapping.
    EXPECT_EQ(DivU128By64(one, 0), 0u);
}

class RingBufferTest : public ::testing::Test {
  protected:
    // Runs for rings that grew as well as for one a failed growth has already emptied.
    void TearDown() override { FreeRingBuffer(&ring); }
    // Appends as the writers do: at end, wrapping at the capacity.
    void Append(const std::vector<unsigned char>& bytes) {
        // Room is reserved before the loop, since growing may move the bytes and reset start and
        // end.
        ASSERT_EQ(ReserveRingBuffer(&ring, static_cast<int>(bytes.size())), 0);
        for (unsigned char byte : bytes) {
            // The wrap is done before a write, so end may rest at the capacity after the last
            // byte.
            if (ring.end == ring.capacity) ring.end = 0;
            ring.data[ring.end++] = byte;
            ring.used++;
        }
    }
    RingBuffer ring{};
};

// The new capacity is the count asked for, plus one and a half times the bytes in use, plus 1000.
// An empty ring asked for 1 gets 1001.
TEST_F(RingBufferTest, ReservingInAnEmptyRingGivesTheGrowthFormula) {
    EXPECT_EQ(ReserveRingBuffer(&ring, 1), 0);
    EXPECT_EQ(ring.capacity, 1001);
    EXPECT_EQ(ReserveRingBuffer(&ring, 1001), 0);  // fits: nothing changes
    EXPECT_EQ(ring.capacity, 1001);
}

TEST_F(RingBufferTest, ReadsInOrderAcrossTheWrap) {
    ASSERT_EQ(ReserveRingBuffer(&ring, 1000), 0);
    ASSERT_EQ(ring.capacity, 2000);
    // Moves the empty ring to five bytes before its end, so that ten bytes fill 1995 to 1999 and
    // then 0 to 4.
    ring.start = ring.end = 1995;
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 10; ++i) bytes.push_back(static_cast<unsigned char>(i + 1));
    Append(bytes);
    EXPECT_EQ(ring.end, 5);

    unsigned char out[10] = {};
    EXPECT_EQ(ReadRingBuffer(&ring, out, 10, 1), 0);  // peek leaves everything
    EXPECT_EQ(ring.used, 10);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 10), bytes);
    // Ten bytes are held, so a read of eleven is refused as a whole and the next read still finds
    // them all.
    EXPECT_EQ(ReadRingBuffer(&ring, out, 11, 0), -1);
    EXPECT_EQ(ReadRingBuffer(&ring, out, 7, 0), 0);
    // 1995 + 7 is 2002, which wraps at 2000 to 2; the values 8, 9 and 10 remain.
    EXPECT_EQ(ring.start, 2);
    EXPECT_EQ(ring.used, 3);
    EXPECT_EQ(ReadRingBuffer(&ring, out, 3, 0), 0);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[2], 10);
}

TEST_F(RingBufferTest, GrowingKeepsWrappedBytesInOrder) {
    ASSERT_EQ(ReserveRingBuffer(&ring, 10), 0);
    ring.start = ring.end = ring.capacity - 3;
    Append({1, 2, 3, 4, 5, 6});
    // The six bytes lie at 1007 to 1009 and 0 to 2. Asking for 1010 more cannot fit beside them,
    // so the ring grows and lays them out from index 0.
    ASSERT_EQ(ReserveRingBuffer(&ring, ring.capacity), 0);
    EXPECT_EQ(ring.start, 0);
    EXPECT_EQ(ring.end, 6);
    EXPECT_EQ(ring.capacity, 1010 + 6 * 3 / 2 + 1000);
    unsigned char out[6];
    ASSERT_EQ(ReadRingBuffer(&ring, out, 6, 0), 0);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 6), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
}

TEST_F(RingBufferTest, NegativeAndOverflowingCountsAreRefused) {
    unsigned char out[1];
    EXPECT_EQ(ReserveRingBuffer(&ring, -1), -1);
    EXPECT_EQ(ReadRingBuffer(&ring, out, -1, 0), -1);
    Append({9});
    // Counted while the ring owns its block, so one block fewer below proves that the refused
    // growth freed it.
    int blocks = GetAllocBlockCount();
    // the growth would pass 2^31: refused, and the ring is emptied as for any failed growth
    EXPECT_EQ(ReserveRingBuffer(&ring, INT_MAX), -1);
    EXPECT_EQ(ring.data, nullptr);
    EXPECT_EQ(ring.capacity, 0);
    EXPECT_EQ(ring.used, 0);
    EXPECT_EQ(GetAllocBlockCount(), blocks - 1);
}

TEST(HandleChainTest, NodesGoInAfterTheHeadAndLeaveWithTheirLinks) {
    HandleChain head, tail, a, b;
    // Head and tail are end markers rather than entries, so a node being added or removed has a
    // neighbour on both sides and needs no special case.
    InitHandleChain(&head, &tail);
    EXPECT_EQ(head.next, &tail);
    EXPECT_EQ(tail.previous, &head);
    EXPECT_EQ(head.handle, -1);
    int recordA = 0, recordB = 0;
    AddHandleChainNode(&head, &a, 10, &recordA);
    AddHandleChainNode(&head, &b, 20, &recordB);
    EXPECT_EQ(head.next, &b);
    EXPECT_EQ(b.next, &a);
    EXPECT_EQ(a.next, &tail);
    EXPECT_EQ(tail.previous, &a);
    EXPECT_EQ(b.handle, 20);
    EXPECT_EQ(b.record, &recordB);

    // The neighbours are joined to each other but the node itself is not cleared, so code standing
    // on b can still step to a.
    RemoveHandleChainNode(&b);
    EXPECT_EQ(head.next, &a);
    EXPECT_EQ(a.previous, &head);
    EXPECT_EQ(b.next, &a);  // the removed node keeps its links
}

}  // namespace
