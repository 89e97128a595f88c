#pragma once
// Decoding hexadecimal pairs into bytes. Pair() is lenient (a character that is not a hex digit
// counts as 0); callers check the digits first where it matters. With SSE2 (every x86-64) the
// characters are handled 16 at a time, and ordinary 16-byte data records with a good checksum
// are recognised and decoded strictly, 32 characters at a time where the processor has AVX2.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace brandwick::hex {

inline constexpr std::array<uint8_t, 256> kDigit = [] {
    std::array<uint8_t, 256> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] = static_cast<uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] = static_cast<uint8_t>(c - 'a' + 10);
    return t;
}();

inline constexpr std::array<bool, 256> kIsDigit = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    return t;
}();

inline bool IsDigit(char c) {
    return kIsDigit[static_cast<uint8_t>(c)];
}

inline uint8_t Pair(const char* p) {
    return static_cast<uint8_t>((kDigit[static_cast<uint8_t>(p[0])] << 4) |
                                kDigit[static_cast<uint8_t>(p[1])]);
}

// The characters after a record's ':' that a plain record's decoding reads: the record's 42
// and 6 more, which it ignores.
inline constexpr size_t kWindowChars = 48;
inline constexpr size_t kWindowData = 4;  // the first data byte's place among the decoded bytes

#if defined(__SSE2__)

inline __m128i InRange(__m128i c, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(c, _mm_set1_epi8(static_cast<char>(high + 1))));
}

// Digit values of 16 characters; bytes of 0x80 and above compare as negative and give 0.
inline __m128i DigitValues(__m128i c) {
    const __m128i folded = _mm_or_si128(c, _mm_set1_epi8(0x20));  // 'A'..'F' -> 'a'..'f'
    const __m128i digit = _mm_and_si128(InRange(c, '0', '9'), _mm_sub_epi8(c, _mm_set1_epi8('0')));
    const __m128i letter =
        _mm_and_si128(InRange(folded, 'a', 'f'), _mm_sub_epi8(folded, _mm_set1_epi8('a' - 10)));
    return _mm_or_si128(digit, letter);
}

// 16 characters to 8 values in 16-bit lanes: 16 * first + second.
inline __m128i Pairs(__m128i c) {
    const __m128i digits = DigitValues(c);
    const __m128i first = _mm_and_si128(digits, _mm_set1_epi16(0x00FF));
    return _mm_or_si128(_mm_slli_epi16(first, 4), _mm_srli_epi16(digits, 8));
}

inline __m128i Load16(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Decodes pairs pairs from text into out.
inline void DecodePairs(const char* text, size_t pairs, uint8_t* out) {
    size_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m128i bytes =
            _mm_packus_epi16(Pairs(Load16(text + 2 * i)), Pairs(Load16(text + 2 * i + 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    for (; i < pairs; ++i) {
        out[i] = Pair(text + 2 * i);
    }
}

// A data record as tools write it: strict hex digits for ":10", the offset, "00", 16 data bytes
// and a checksum that makes its 21 bytes sum to 0. Only such records take the short way;
// anything else goes the careful way.
inline constexpr size_t kPlainChars = 42;  // characters after the ':', checksum included

struct PlainRecord {
    uint32_t offset;
    __m128i data;
};

// Strict digit values of 16 characters; lanes that are no hex digit are cleared in valid.
inline __m128i StrictDigits(__m128i c, __m128i& valid) {
    const __m128i isDigit =
        _mm_cmplt_epi8(_mm_add_epi8(c, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                       _mm_set1_epi8(static_cast<char>(0x80 + 10)));
    const __m128i isLetter =
        _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)),
                                    _mm_set1_epi8(static_cast<char>(0x80 - 'a'))),
                       _mm_set1_epi8(static_cast<char>(0x80 + 6)));
    valid = _mm_or_si128(isDigit, isLetter);
    return _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)),
                        _mm_and_si128(isLetter, _mm_set1_epi8(9)));
}

// True when the record's bytes sum to 0 mod 256: low holds bytes 0 to 15, high bytes 16 to 20
// in its first five lanes (the rest is not the record's).
[[gnu::always_inline]] inline bool SumsToZero(__m128i low, __m128i high) {
    // Only the sum mod 256 matters: add byte-wise first, then one horizontal sum.
    const __m128i bytes = _mm_add_epi8(low, _mm_and_si128(high, _mm_set_epi64x(0, 0xFFFFFFFFFF)));
    const __m128i sums = _mm_sad_epu8(bytes, _mm_setzero_si128());
    return ((_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4)) & 0xFF) == 0;
}

inline __m128i StrictPairs(__m128i digits) {
    const __m128i first = _mm_and_si128(digits, _mm_set1_epi16(0x00FF));
    return _mm_or_si128(_mm_slli_epi16(first, 4), _mm_srli_epi16(digits, 8));
}

// p: the characters after a ':', at least kWindowChars of them readable. True, with the
// record's offset and data, when they form a plain 16-byte data record.
[[gnu::always_inline]] inline bool DecodePlainRecord(const char* p, PlainRecord& out) {
    __m128i va, vb, vc;
    const __m128i a = StrictDigits(Load16(p), va);
    const __m128i b = StrictDigits(Load16(p + 16), vb);
    const __m128i c = StrictDigits(Load16(p + 32), vc);
    // Characters 32 to 41 close the record; what follows them may be anything.
    const int valid = _mm_movemask_epi8(_mm_and_si128(va, vb)) & (_mm_movemask_epi8(vc) | 0xFC00);
    const __m128i low = _mm_packus_epi16(StrictPairs(a), StrictPairs(b));
    const __m128i high = _mm_packus_epi16(StrictPairs(c), StrictPairs(c));
    const uint32_t head = static_cast<uint32_t>(_mm_cvtsi128_si32(low));
    out.offset = (head >> 8 & 0xFF) * 256u + (head >> 16 & 0xFF);
    out.data =
        _mm_or_si128(_mm_srli_si128(low, kWindowData), _mm_slli_si128(high, 16 - kWindowData));
    return valid == 0xFFFF && (head & 0xFF0000FF) == 0x10 && SumsToZero(low, high);
}

inline void Store16(const PlainRecord& r, uint8_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r.data);
}

#if defined(__x86_64__) || defined(__i386__)

// Functions built for processors with AVX2, which are asked at run time.
#define BRANDWICK_TARGET_WIDE __attribute__((target("avx2")))

inline bool WideSupported() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

// The constants of the wide decoding, made once per walk and kept in registers (the compiler
// would otherwise build them anew for every record).
struct WideConstants {
    __m256i fold, digitShift, digitLimit, letterShift, letterLimit, lowNibble, nine, weights;
};

BRANDWICK_TARGET_WIDE inline WideConstants MakeWideConstants() {
    WideConstants k{_mm256_set1_epi8(0x20),
                    _mm256_set1_epi8(static_cast<char>(0x80 - '0')),
                    _mm256_set1_epi8(static_cast<char>(0x80 + 10)),
                    _mm256_set1_epi8(static_cast<char>(0x80 - 'a')),
                    _mm256_set1_epi8(static_cast<char>(0x80 + 6)),
                    _mm256_set1_epi8(0x0F),
                    _mm256_set1_epi8(9),
                    _mm256_set1_epi16(0x0110)};  // 16 for a pair's first digit, 1 for its second
    asm("" : "+x"(k.fold), "+x"(k.digitShift), "+x"(k.digitLimit), "+x"(k.letterShift));
    asm("" : "+x"(k.letterLimit), "+x"(k.lowNibble), "+x"(k.nine), "+x"(k.weights));
    return k;
}

// Strict digit values of 32 characters; lanes that are no hex digit are cleared in valid.
BRANDWICK_TARGET_WIDE inline __m256i StrictDigits32(__m256i c, const WideConstants& k,
                                                    __m256i& valid) {
    const __m256i isDigit = _mm256_cmpgt_epi8(k.digitLimit, _mm256_add_epi8(c, k.digitShift));
    const __m256i isLetter = _mm256_cmpgt_epi8(
        k.letterLimit, _mm256_add_epi8(_mm256_or_si256(c, k.fold), k.letterShift));
    valid = _mm256_or_si256(isDigit, isLetter);
    return _mm256_add_epi8(_mm256_and_si256(c, k.lowNibble), _mm256_and_si256(isLetter, k.nine));
}

BRANDWICK_TARGET_WIDE inline __m128i Low(__m256i v) {
    return _mm256_castsi256_si128(v);
}

// The same for 16 characters.
BRANDWICK_TARGET_WIDE inline __m128i StrictDigits16(__m128i c, const WideConstants& k,
                                                    __m128i& valid) {
    const __m128i isDigit = _mm_cmpgt_epi8(Low(k.digitLimit), _mm_add_epi8(c, Low(k.digitShift)));
    const __m128i isLetter = _mm_cmpgt_epi8(
        Low(k.letterLimit), _mm_add_epi8(_mm_or_si128(c, Low(k.fold)), Low(k.letterShift)));
    valid = _mm_or_si128(isDigit, isLetter);
    return _mm_add_epi8(_mm_and_si128(c, Low(k.lowNibble)), _mm_and_si128(isLetter, Low(k.nine)));
}

// DecodePlainRecord, the first 32 characters in one go.
// Inlined: a call per record would cost as much as its decoding.
[[gnu::always_inline]] BRANDWICK_TARGET_WIDE inline bool DecodePlainRecordWide(
    const char* p, const WideConstants& k, PlainRecord& out) {
    __m256i va;
    __m128i vc;
    const __m256i a =
        StrictDigits32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), k, va);
    const __m128i c = StrictDigits16(Load16(p + 32), k, vc);
    const bool valid =
        (static_cast<uint32_t>(_mm256_movemask_epi8(va)) &
         (static_cast<uint32_t>(_mm_movemask_epi8(vc)) | 0xFFFFFC00u)) == 0xFFFFFFFFu;
    const __m256i pairs = _mm256_maddubs_epi16(a, k.weights);
    const __m128i low =
        _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08));
    const __m128i tail = _mm_maddubs_epi16(c, Low(k.weights));
    const __m128i high = _mm_packus_epi16(tail, tail);
    const uint32_t head = static_cast<uint32_t>(_mm_cvtsi128_si32(low));
    out.offset = (head >> 8 & 0xFF) * 256u + (head >> 16 & 0xFF);
    out.data =
        _mm_or_si128(_mm_srli_si128(low, kWindowData), _mm_slli_si128(high, 16 - kWindowData));
    return valid & ((head & 0xFF0000FF) == 0x10) & SumsToZero(low, high);
}

#define BRANDWICK_HEX_WIDE 1

#endif

#else

inline void DecodePairs(const char* text, size_t pairs, uint8_t* out) {
    for (size_t i = 0; i < pairs; ++i) {
        out[i] = Pair(text + 2 * i);
    }
}

inline constexpr size_t kPlainChars = 42;

struct PlainRecord {
    uint32_t offset;
};

// Without SSE2 every record goes the lenient way.
inline bool DecodePlainRecord(const char*, PlainRecord&) {
    return false;
}

inline void Store16(const PlainRecord&, uint8_t*) {}

#endif

// Without the wide instructions the wide decoder is the narrow one.
#ifndef BRANDWICK_HEX_WIDE

#define BRANDWICK_TARGET_WIDE

inline bool WideSupported() {
    return false;
}

struct WideConstants {};

inline WideConstants MakeWideConstants() {
    return {};
}

inline bool DecodePlainRecordWide(const char* p, const WideConstants&, PlainRecord& out) {
    return DecodePlainRecord(p, out);
}

#endif

}  // namespace brandwick::hex
