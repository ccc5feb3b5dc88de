/*
 * Implements TIFF-style LZW coding, the horizontal and floating-point predictors, and two strip
 * compressors built on them. Decoding needs lzwDecoderStartStrip on a codec whose cursor and
 * byteCount describe one strip. That call picks the MSB-first or the old LSB-first code reader,
 * and the chosen reader may then be called repeatedly with pieces of output, resuming mid-string
 * through restartCount. Encoding runs lzwEncoderStartStrip, any number of lzwEncode calls and then
 * lzwEncoderFinish into a fixed-size buffer. Both directions share one lazily allocated lzwState_t
 * that lzwCodecFree releases, and compressLZW and compressZIP first overwrite the strip with
 * predictor output.
 */
#include "formats/tiffcodec.h"

#include "app/log.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Code 256 resets the table, 257 ends a strip and the first string entry is 258; codes are 9 to 12
// bits wide.
constexpr int codeClear = 256;
constexpr int codeEoi = 257;
constexpr int codeFirst = 258;
constexpr int bitsMin = 9;
constexpr int bitsMax = 12;
constexpr int tableSize = 5119; // 4096 codes and 1023 spare
// The probe start (c << 5) ^ ent stays below 8192 for c < 256 and ent < 4096, so it always lands
// inside the 9001 slots.
constexpr int hashSize = 9001;
constexpr int hashShift = 13 - 8;
// Number of input bytes between two compression-ratio checks in lzwEncode.
constexpr int64_t checkGap = 10000;

// Each string is stored as a back-link to its prefix plus its last byte in value; length and
// firstChar let the decoder size output and build new entries without walking the chain.
struct lzwCode_t {
    int32_t next; // entry of the string without its last byte, -1 for none
    uint16_t length;
    uint8_t value;
    uint8_t firstChar;
};

// Encoder hash slot: hash is the key (c << 12) + prefix code, or -1 when empty, and code is the
// table entry assigned to that string.
struct lzwHash_t {
    int64_t hash;
    uint16_t code;
};

// Serialises stdout and messageCapture so that messages from several threads do not interleave.
QMutex messageMutex;
QStringList* messageCapture = nullptr;

void lzwMessage(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

void lzwMessage(const char* fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    // Messages are cut to 255 characters.
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    QMutexLocker lock(&messageMutex);
    fputs(text, stdout);
    fflush(stdout);
    // When a capture list is installed, each message is also appended to it.
    if (messageCapture)
        messageCapture->append(QString::fromLatin1(text));
}

} // namespace

// One block serves both directions; allocDecoder and lzwEncoderInit create it with calloc, so
// every field starts at zero and the table and hash pointers start out null.
struct lzwState_t {
    // decoder
    int nbits;
    uint32_t mask;
    // acc holds up to 64 pending input bits and accBits says how many are valid; bitsLeft counts
    // the strip bits not yet consumed as codes.
    uint64_t acc;
    int accBits;
    int64_t bitsLeft;
    // restartCount bytes of restartEntry's string were already written when the last call ran out
    // of output; the next call writes the rest first.
    int64_t restartCount;
    int32_t restartEntry;
    lzwDecoder_t decoder;
    // oldCode is the previous code (-1 before the first), freeEntry the next table slot, and
    // maxEntry the freeEntry value above which the code width grows.
    int32_t oldCode;
    int32_t freeEntry;
    int32_t maxEntry;
    lzwCode_t* table;
    // encoder
    lzwHash_t* hash;
    // Encoder code width and the largest code that width can hold.
    int encBits;
    int encMaxCode;
    int encFree;
    // Prefix code carried between lzwEncode calls; -1 means none, which makes the next call begin
    // with a Clear code.
    int32_t encOldCode;
    // encData and encDataBits hold bits not yet written as whole bytes.
    uint64_t encData;
    int encDataBits;
    // encIn counts input bytes and encOut output bits; encRatio is the last ratio measured and
    // encCheckpoint the encIn value at which the next check runs.
    int64_t encCheckpoint;
    int64_t encRatio;
    int64_t encIn;
    int64_t encOut;
    // Set once the buffer fills; every later encoder call then fails at once.
    bool encOverflow;
};

void setLzwMessageCaptureForTests(QStringList* lines)
{
    QMutexLocker lock(&messageMutex);
    // Only the pointer is kept, so the list must stay alive until capture is reset to null.
    messageCapture = lines;
}

// ---- decoder -------------------------------------------------------------------

namespace {

bool allocDecoder(lzwCodec_t* codec)
{
    if (!codec->state) {
        // Repeated calls keep an existing state and table, so a codec can decode several strips
        // without reallocating.
        codec->state = static_cast<lzwState_t*>(calloc(1, sizeof(lzwState_t)));
        if (!codec->state) {
            lzwMessage("No space for LZW state block.\n");
            return false;
        }
    }
    if (!codec->state->table) {
        codec->state->table = static_cast<lzwCode_t*>(calloc(tableSize, sizeof(lzwCode_t)));
        if (!codec->state->table) {
            lzwMessage("No space for LZW code table.\n");
            return false;
        }
        // Entries 0..255 are the single-byte strings and are never cleared; all other entries
        // start empty with no prefix.
        for (int i = 0; i < 256; ++i) {
            lzwCode_t& e = codec->state->table[i];
            e.next = -1;
            e.length = 1;
            e.value = uint8_t(i);
            e.firstChar = uint8_t(i);
        }
        for (int i = 256; i < tableSize; ++i)
            codec->state->table[i].next = -1;
    }
    return true;
}

void clearTable(lzwCode_t* table)
{
    // Only entries from 258 on are reset; length 0 marks them unused, so the decoder can spot a
    // code that refers to an entry not yet built.
    for (int i = codeFirst; i < tableSize; ++i)
        table[i] = lzwCode_t{-1, 0, 0, 0};
}

// Writes the last `count` bytes of the string of `entry` after skipping
// `skip` trailing bytes, back to front into dst[0..count). False when the
// chain ends early.
inline bool writeChain(const lzwCode_t* table, int32_t entry, int64_t skip, int64_t count, uint8_t* dst,
                       int32_t* rest)
{
    while (skip-- > 0) {
        if (entry < 0)
            return false;
        entry = table[entry].next;
    }
    // Strings are stored last byte first, so output is filled from the back. Example: string ABCDE
    // with skip 2 and count 3 passes over E and D, then writes C, B, A into dst[2], dst[1],
    // dst[0].
    uint8_t* tp = dst + count;
    while (tp > dst) {
        if (entry < 0)
            return false;
        *--tp = table[entry].value;
        entry = table[entry].next;
    }
    *rest = entry;
    return true;
}

template <bool Old>
int decodeCodes(lzwCodec_t* codec, uint8_t* op, int64_t occ)
{
    lzwState_t* s = codec->state;
    if (!s || !s->table || !codec->cursor)
        return 0;
    lzwCode_t* table = s->table;

    // Finishes a string cut off by the previous call; residue is how many of its bytes are still
    // owed. Example: length 5 and restartCount 3 give residue 2; with occ 1 the call skips E,
    // writes D, and restartCount becomes 4.
    if (s->restartCount) {
        const int32_t entry = s->restartEntry;
        const int64_t len = table[entry].length;
        const int64_t residue = len - s->restartCount;
        int32_t rest;
        if (residue > occ) {
            writeChain(table, entry, residue - occ, occ, op, &rest);
            s->restartCount += occ;
            return 1;
        }
        writeChain(table, entry, 0, residue, op, &rest);
        op += residue;
        occ -= residue;
        s->restartCount = 0;
    }

    // Bit state is copied into locals for the loop and stored back at the end, so the next call
    // continues where this one stopped.
    const uint8_t* cur = codec->cursor;
    const uint8_t* const end = codec->bufferStart + codec->byteCount;
    uint64_t acc = s->acc;
    int accBits = s->accBits;
    int64_t bitsLeft = s->bitsLeft;
    int nbits = s->nbits;
    uint32_t mask = s->mask;
    int32_t freeEntry = s->freeEntry;
    int32_t maxEntry = s->maxEntry;
    int32_t oldCode = s->oldCode;
    // result stays -1 unless corrupt data sets it to 0.
    int result = -1;

    auto nextCode = [&](int& code) -> bool {
        // The strip's own bit count, not the buffer end, decides when codes run out, so a strip
        // without EOI stops decoding here.
        if (bitsLeft < nbits) {
            lzwMessage("LZWDecode: Strip not terminated with EOI code.\n");
            return false;
        }
        if (accBits < nbits) {
            // The accumulator is topped up to at most 64 bits. Old codes are packed LSB first, so
            // bytes go above the pending bits and codes come from the bottom; new codes are MSB
            // first, so bytes enter at the bottom and codes are taken from the top.
            while (accBits <= 56 && cur < end) {
                if (Old)
                    acc |= uint64_t(*cur++) << accBits;
                else
                    acc = (acc << 8) | *cur++;
                accBits += 8;
            }
        }
        if (Old) {
            code = int(acc & mask);
            acc >>= nbits;
        } else {
            code = int((acc >> (accBits - nbits)) & mask);
        }
        accBits -= nbits;
        bitsLeft -= nbits;
        return true;
    };

    while (occ > 0) {
        int code;
        if (!nextCode(code) || code == codeEoi)
            break;
        // After a Clear the width returns to 9 bits and the next code must be a literal byte.
        if (code == codeClear) {
            clearTable(table);
            freeEntry = codeFirst;
            nbits = bitsMin;
            mask = (1u << bitsMin) - 1;
            // New-style codes widen one entry earlier (at mask - 1) than old-style codes (at
            // mask).
            maxEntry = Old ? int32_t(mask) : int32_t(mask) - 1;
            if (!nextCode(code) || code == codeEoi)
                break;
            if (code >= codeClear) {
                lzwMessage("LZWDecode: Corrupted LZW table\n");
                result = 0;
                break;
            }
            *op++ = uint8_t(code);
            --occ;
            oldCode = code;
            continue;
        }
        // Guards the table writes below against a code that arrives before any literal or after
        // the table is exhausted.
        if (freeEntry < 0 || freeEntry >= tableSize || oldCode < 0 || oldCode >= tableSize) {
            lzwMessage("Corrupted LZW table\n");
            result = 0;
            break;
        }
        lzwCode_t& fresh = table[freeEntry];
        fresh.next = oldCode;
        fresh.firstChar = table[oldCode].firstChar;
        fresh.length = uint16_t(table[oldCode].length + 1);
        // A code equal to freeEntry names the string being built, that is the prefix plus its own
        // first byte; otherwise the new entry ends with the first byte of code's string.
        fresh.value = code < freeEntry ? table[code].firstChar : fresh.firstChar;
        // Example for new-style codes: at 9 bits maxEntry is 510, so once freeEntry reaches 511
        // codes are read with 10 bits; the width stops at 12.
        if (++freeEntry > maxEntry) {
            if (++nbits > bitsMax)
                nbits = bitsMax;
            mask = (1u << nbits) - 1;
            maxEntry = Old ? int32_t(mask) : int32_t(mask) - 1;
        }
        oldCode = code;
        if (code < 256) {
            *op++ = uint8_t(code);
            --occ;
            continue;
        }
        const int64_t len = table[code].length;
        // Length 0 means the code names an entry that has not been built since the last clear.
        if (len == 0) {
            lzwMessage(Old ? "Wrong length of decoded string: data probably corrupted\n"
                           : "Wrong length of decoded string\n");
            result = 0;
            break;
        }
        int32_t rest;
        // Example: a 5-byte string with occ 3 writes its first three bytes and records
        // restartCount 3 for the next call.
        if (len > occ) {
            // Write what fits; the rest follows on the next call.
            s->restartEntry = code;
            s->restartCount = occ;
            if (!writeChain(table, code, len - occ, occ, op, &rest)) {
                lzwMessage("Bogus encoding, loop in the code table\n");
                s->restartCount = 0;
                break;
            }
            occ = 0;
            break;
        }
        // rest must be -1 after length bytes; otherwise the stored length and the chain disagree.
        if (!writeChain(table, code, 0, len, op, &rest) || rest != -1) {
            lzwMessage("Bogus encoding, loop in the code table\n");
            break;
        }
        op += len;
        occ -= len;
    }

    codec->cursor = const_cast<uint8_t*>(cur);
    s->acc = acc;
    s->accBits = accBits;
    s->bitsLeft = bitsLeft;
    s->nbits = nbits;
    s->mask = mask;
    s->freeEntry = freeEntry;
    s->maxEntry = maxEntry;
    s->oldCode = oldCode;
    if (result == 0)
        return 0;
    // Any output left unfilled, whether after EOI, a missing EOI or a broken chain, makes the call
    // fail.
    if (occ > 0) {
        lzwMessage("Not enough data at (short %llu bytes)\n", (unsigned long long)occ);
        return 0;
    }
    return 1;
}

} // namespace

int lzwDecoderInit(lzwCodec_t* codec)
{
    return allocDecoder(codec) ? 1 : 0;
}

int lzwDecoderStartStrip(lzwCodec_t* codec)
{
    if (!allocDecoder(codec))
        return 0;
    lzwState_t* s = codec->state;
    const uint8_t* d = codec->cursor;
    // With LSB-first packing the opening Clear code 256 yields a zero first byte and the low bit
    // of the second byte set; MSB-first packing starts with 0x80 instead.
    if (codec->byteCount >= 2 && d && d[0] == 0 && (d[1] & 1)) {
        if (!s->decoder) {
            lzwMessage("Old-style LZW codes, convert file\n");
            s->decoder = lzwDecodeOldCodes;
        }
    } else {
        s->decoder = lzwDecodeNewCodes;
    }
    s->nbits = bitsMin;
    s->mask = (1u << bitsMin) - 1;
    s->acc = 0;
    s->accBits = 0;
    // A non-positive byteCount leaves no bits to read.
    s->bitsLeft = codec->byteCount > 0 ? codec->byteCount * 8 : 0;
    s->restartCount = 0;
    s->restartEntry = -1;
    s->freeEntry = codeFirst;
    s->oldCode = -1;
    // maxEntry starts at the new-style threshold; old-style strips begin with a Clear code, which
    // sets the old-style one.
    s->maxEntry = int32_t(s->mask) - 1;
    clearTable(s->table);
    return 1;
}

int lzwDecodeNewCodes(lzwCodec_t* codec, uint8_t* out, int64_t size)
{
    return decodeCodes<false>(codec, out, size);
}

int lzwDecodeOldCodes(lzwCodec_t* codec, uint8_t* out, int64_t size)
{
    return decodeCodes<true>(codec, out, size);
}

lzwDecoder_t lzwSelectedDecoder(const lzwCodec_t* codec)
{
    // Null until a state exists; after lzwDecoderStartStrip it is one of the two readers.
    return codec->state ? codec->state->decoder : nullptr;
}

void lzwCodecFree(lzwCodec_t* codec)
{
    if (!codec->state)
        return;
    // Table, hash and state are all released and state is set to null, so a second call does
    // nothing and the next init allocates afresh.
    free(codec->state->table);
    free(codec->state->hash);
    free(codec->state);
    codec->state = nullptr;
}

// ---- encoder -------------------------------------------------------------------

int lzwEncoderInit(lzwCodec_t* codec)
{
    if (!codec->state) {
        codec->state = static_cast<lzwState_t*>(calloc(1, sizeof(lzwState_t)));
        if (!codec->state) {
            lzwMessage("No space for LZW state block.\n");
            return 0;
        }
    }
    if (!codec->state->hash) {
        // The hash is left unfilled here; lzwEncoderStartStrip clears it before any use.
        codec->state->hash = static_cast<lzwHash_t*>(malloc(hashSize * sizeof(lzwHash_t)));
        if (!codec->state->hash) {
            lzwMessage("No space for LZW hash table\n");
            return 0;
        }
    }
    return 1;
}

namespace {

void clearHash(lzwState_t* s)
{
    // Empty slots are marked by hash -1; the code fields are not touched.
    for (int i = 0; i < hashSize; ++i)
        s->hash[i].hash = -1;
}

inline bool putCode(lzwCodec_t* codec, lzwState_t* s, int code)
{
    // At most two bytes leave per code (width <= 12 bits, < 8 bits pending).
    if (codec->capacity - codec->byteCount < 2) {
        s->encOverflow = true;
        return false;
    }
    // Codes are packed MSB first. Example: width 9 and code 256 with nothing pending send out byte
    // 0x80 and keep 1 bit in encData.
    s->encData = (s->encData << s->encBits) | uint64_t(code);
    s->encDataBits += s->encBits;
    while (s->encDataBits >= 8) {
        *codec->cursor++ = uint8_t(s->encData >> (s->encDataBits - 8));
        ++codec->byteCount;
        s->encDataBits -= 8;
    }
    // encOut counts bits; the ratio check uses it.
    s->encOut += s->encBits;
    return true;
}

void resetEncoderTable(lzwState_t* s)
{
    // Resets the dictionary and the ratio history. Callers emit Clear at the old width and only
    // then return to 9 bits, because the decoder reads Clear at the width then in force.
    clearHash(s);
    s->encRatio = 0;
    s->encIn = 0;
    s->encOut = 0;
    s->encFree = codeFirst;
}

} // namespace

int lzwEncoderStartStrip(lzwCodec_t* codec)
{
    if (!lzwEncoderInit(codec))
        return 0;
    lzwState_t* s = codec->state;
    s->encBits = bitsMin;
    s->encMaxCode = (1 << bitsMin) - 1;
    s->encFree = codeFirst;
    s->encData = 0;
    s->encDataBits = 0;
    s->encCheckpoint = checkGap;
    s->encRatio = 0;
    s->encIn = 0;
    s->encOut = 0;
    s->encOldCode = -1;
    s->encOverflow = false;
    clearHash(s);
    // Output restarts at bufferStart; bytes from an earlier strip in the buffer are overwritten.
    codec->cursor = codec->bufferStart;
    codec->byteCount = 0;
    return 1;
}

int lzwEncode(lzwCodec_t* codec, const uint8_t* bp, int64_t cc)
{
    lzwState_t* s = codec->state;
    if (!s || !s->hash || s->encOverflow)
        return 0;
    int32_t ent = s->encOldCode;
    // At the start of a strip a Clear code goes out first and the first byte becomes the current
    // prefix.
    if (ent == -1 && cc > 0) {
        if (!putCode(codec, s, codeClear))
            return 0;
        ent = *bp++;
        --cc;
        ++s->encIn;
    }
    lzwHash_t* const hashTab = s->hash;
    while (cc > 0) {
        const int c = *bp++;
        --cc;
        ++s->encIn;
        // fcode identifies prefix ent extended by byte c; since ent < 4096, each pair gets its own
        // key.
        const int64_t fcode = (int64_t(c) << bitsMax) + ent;
        int64_t h = (int64_t(c) << hashShift) ^ ent;
        lzwHash_t* hp = &hashTab[h];
        if (hp->hash == fcode) {
            ent = hp->code;
            continue;
        }
        // On a collision, probe backwards by hashSize - h (by 1 from slot 0), wrapping around,
        // until the key or an empty slot turns up.
        if (hp->hash >= 0) {
            int64_t disp = hashSize - h;
            if (h == 0)
                disp = 1;
            bool hit = false;
            do {
                if ((h -= disp) < 0)
                    h += hashSize;
                hp = &hashTab[h];
                if (hp->hash == fcode) {
                    ent = hp->code;
                    hit = true;
                    break;
                }
            } while (hp->hash >= 0);
            if (hit)
                continue;
        }
        // No match: emit the prefix, start a new prefix with c, and record prefix + c in the empty
        // slot hp points at.
        if (!putCode(codec, s, ent))
            return 0;
        ent = c;
        hp->code = uint16_t(s->encFree++);
        hp->hash = fcode;
        // At entry 4094 the table counts as full and restarts.
        if (s->encFree == (1 << bitsMax) - 2) {
            // The table is full: start over.
            resetEncoderTable(s);
            if (!putCode(codec, s, codeClear))
                return 0;
            s->encBits = bitsMin;
            s->encMaxCode = (1 << bitsMin) - 1;
        } else if (s->encFree > s->encMaxCode) {
            ++s->encBits;
            s->encMaxCode = (1 << s->encBits) - 1;
        } else if (s->encIn >= s->encCheckpoint) {
            s->encCheckpoint = s->encIn + checkGap;
            int64_t ratio;
            // Past 0x7fffff input bytes the output bits are divided by 256 instead of shifting the
            // input count up.
            if (s->encIn > 0x007fffff) {
                ratio = s->encOut >> 8;
                ratio = ratio == 0 ? 0x7fffffff : s->encIn / ratio;
            } else {
                ratio = s->encOut > 0 ? (s->encIn << 8) / s->encOut : 0x7fffffff;
            }
            if (ratio <= s->encRatio) {
                // Compression got worse: clear the table.
                resetEncoderTable(s);
                if (!putCode(codec, s, codeClear))
                    return 0;
                s->encBits = bitsMin;
                s->encMaxCode = (1 << bitsMin) - 1;
            } else {
                s->encRatio = ratio;
            }
        }
    }
    // The unfinished prefix carries over to the next call or to lzwEncoderFinish.
    s->encOldCode = ent;
    return 1;
}

int lzwEncoderFinish(lzwCodec_t* codec)
{
    lzwState_t* s = codec->state;
    if (!s || s->encOverflow)
        return 0;
    if (s->encOldCode != -1) {
        if (!putCode(codec, s, s->encOldCode))
            return 0;
        s->encOldCode = -1;
        // The decoder adds an entry for this code too; follow its width.
        const int freeEnt = s->encFree + 1;
        if (freeEnt == (1 << bitsMax) - 2) {
            if (!putCode(codec, s, codeClear))
                return 0;
            s->encBits = bitsMin;
        } else if (freeEnt > s->encMaxCode) {
            ++s->encBits;
        }
    }
    // EOI is written at the width the decoder will be using after the entry handled above.
    if (!putCode(codec, s, codeEoi))
        return 0;
    // The remaining bits are left-aligned in one last byte, with the low bits zero.
    if (s->encDataBits > 0) {
        if (codec->byteCount >= codec->capacity) {
            s->encOverflow = true;
            return 0;
        }
        *codec->cursor++ = uint8_t(s->encData << (8 - s->encDataBits));
        ++codec->byteCount;
        s->encDataBits = 0;
    }
    return 1;
}

// ---- predictors ----------------------------------------------------------------

namespace {

template <typename T>
inline T loadSample(const uint8_t* p)
{
    T v;
    memcpy(&v, p, sizeof(T));
    return v;
}

template <typename T>
inline void storeSample(uint8_t* p, T v)
{
    memcpy(p, &v, sizeof(T));
}

inline uint16_t swapSample(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t swapSample(uint32_t v) { return __builtin_bswap32(v); }

template <typename T, bool Swap>
void undoDifferencing(uint8_t* row, int64_t rowBytes, int stride)
{
    // Only whole samples are counted, so trailing bytes beyond n samples stay as they are. stride
    // is in samples, e.g. 3 for RGB, so each sample adds the sample one pixel to its left.
    const int64_t n = rowBytes / int64_t(sizeof(T));
    if (stride <= 0)
        return;
    // Swapped rows are brought to host order before summing.
    if constexpr (Swap) {
        for (int64_t i = 0; i < n; ++i)
            storeSample<T>(row + i * sizeof(T), swapSample(loadSample<T>(row + i * sizeof(T))));
    }
    if constexpr (sizeof(T) == 1) {
        // Sums wrap modulo 2^8, 2^16 or 2^32. Example with 8 bits and stride 1: 10, 2, 3 becomes
        // 10, 12, 15.
        for (int64_t i = stride; i < n; ++i)
            row[i] = uint8_t(row[i] + row[i - stride]);
    } else {
        for (int64_t i = stride; i < n; ++i) {
            const T v = T(loadSample<T>(row + i * sizeof(T)) + loadSample<T>(row + (i - stride) * sizeof(T)));
            storeSample<T>(row + i * sizeof(T), v);
        }
    }
}

template <typename T>
void applyDifferencing(uint8_t* row, int64_t rowBytes, int stride)
{
    const int64_t n = rowBytes / int64_t(sizeof(T));
    if (stride <= 0)
        return;
    // Runs right to left so each difference uses the original left neighbour; 10, 12, 15 becomes
    // 10, 2, 3.
    for (int64_t i = n - 1; i >= stride; --i) {
        const T v = T(loadSample<T>(row + i * sizeof(T)) - loadSample<T>(row + (i - stride) * sizeof(T)));
        storeSample<T>(row + i * sizeof(T), v);
    }
}

template <int B>
void floatUndo(uint8_t* row, int64_t n, int stride, uint8_t* tmp)
{
    // Here n and stride count bytes; the byte differences are summed over the whole row first.
    for (int64_t i = stride; i < n; ++i)
        row[i] = uint8_t(row[i] + row[i - stride]);
    memcpy(tmp, row, size_t(n));
    const int64_t w = n / B;
    // The row now holds B planes of w bytes, with the most significant byte of every sample first;
    // they are interleaved back into host byte order. Example: B = 4 on a little-endian host,
    // row[4k+3] takes plane 0 and row[4k] takes plane 3.
    for (int64_t k = 0; k < w; ++k) {
        for (int b = 0; b < B; ++b) {
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
            row[B * k + b] = tmp[b * w + k];
#else
            row[B * k + b] = tmp[(B - b - 1) * w + k];
#endif
        }
    }
}

template <int B>
void floatApply(uint8_t* row, int64_t n, int stride, uint8_t* tmp)
{
    // Splits the samples into byte planes, most significant first, then differences bytes right to
    // left; only the first w * B bytes are regrouped.
    const int64_t w = n / B;
    for (int64_t k = 0; k < w; ++k) {
        for (int b = 0; b < B; ++b) {
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
            tmp[b * w + k] = row[B * k + b];
#else
            tmp[(B - b - 1) * w + k] = row[B * k + b];
#endif
        }
    }
    memcpy(row, tmp, size_t(w * B));
    for (int64_t i = n - 1; i >= stride; --i)
        row[i] = uint8_t(row[i] - row[i - stride]);
}

} // namespace

void undoHorizontalDifferencing8(uint8_t* row, int64_t rowBytes, int stride)
{
    undoDifferencing<uint8_t, false>(row, rowBytes, stride);
}
void undoHorizontalDifferencing16(uint8_t* row, int64_t rowBytes, int stride)
{
    undoDifferencing<uint16_t, false>(row, rowBytes, stride);
}
void undoHorizontalDifferencing32(uint8_t* row, int64_t rowBytes, int stride)
{
    undoDifferencing<uint32_t, false>(row, rowBytes, stride);
}
void undoHorizontalDifferencing16Swapped(uint8_t* row, int64_t rowBytes, int stride)
{
    undoDifferencing<uint16_t, true>(row, rowBytes, stride);
}
void undoHorizontalDifferencing32Swapped(uint8_t* row, int64_t rowBytes, int stride)
{
    undoDifferencing<uint32_t, true>(row, rowBytes, stride);
}

void undoFloatingPointPredictor(uint8_t* row, int64_t rowBytes, int stride, int bitsPerSample, uint8_t* scratch)
{
    // An empty row or a non-positive stride leaves the row unchanged.
    if (stride <= 0 || rowBytes <= 0)
        return;
    std::vector<uint8_t> own;
    // Without scratch, a buffer the size of the row is allocated on each call.
    if (!scratch) {
        try {
            own.resize(size_t(rowBytes));
        } catch (...) {
            return; // the row stays as stored
        }
        scratch = own.data();
    }
    // Sample sizes other than 2, 4 or 8 bytes leave the row unchanged.
    switch (bitsPerSample / 8) {
    case 2: floatUndo<2>(row, rowBytes, stride, scratch); break;
    case 4: floatUndo<4>(row, rowBytes, stride, scratch); break;
    case 8: floatUndo<8>(row, rowBytes, stride, scratch); break;
    default: break;
    }
}

void undoFloatingPointPredictor(uint8_t* row, int64_t rowBytes, int stride, int bitsPerSample)
{
    undoFloatingPointPredictor(row, rowBytes, stride, bitsPerSample, nullptr);
}

void applyHorizontalDifferencing8(uint8_t* row, int64_t rowBytes, int stride)
{
    applyDifferencing<uint8_t>(row, rowBytes, stride);
}
void applyHorizontalDifferencing16(uint8_t* row, int64_t rowBytes, int stride)
{
    applyDifferencing<uint16_t>(row, rowBytes, stride);
}
void applyHorizontalDifferencing32(uint8_t* row, int64_t rowBytes, int stride)
{
    applyDifferencing<uint32_t>(row, rowBytes, stride);
}

void applyFloatingPointPredictor(uint8_t* row, int64_t rowBytes, int stride, int bitsPerSample, uint8_t* scratch)
{
    if (stride <= 0 || rowBytes <= 0)
        return;
    std::vector<uint8_t> own;
    if (!scratch) {
        try {
            own.resize(size_t(rowBytes));
        } catch (...) {
            return;
        }
        scratch = own.data();
    }
    switch (bitsPerSample / 8) {
    case 2: floatApply<2>(row, rowBytes, stride, scratch); break;
    case 4: floatApply<4>(row, rowBytes, stride, scratch); break;
    case 8: floatApply<8>(row, rowBytes, stride, scratch); break;
    default: break;
    }
}

void applyFloatingPointPredictor(uint8_t* row, int64_t rowBytes, int stride, int bitsPerSample)
{
    applyFloatingPointPredictor(row, rowBytes, stride, bitsPerSample, nullptr);
}

// ---- strip compressors ---------------------------------------------------------

namespace {

bool applyStripPredictor(uint8_t* strip, int64_t width, int64_t rows, int bytesPerSample, int spp)
{
    // Rows are contiguous, width * spp * bytesPerSample bytes each. 1- and 2-byte samples get
    // horizontal differencing, and 4-byte samples get the floating-point predictor with one
    // scratch row reused for all rows; other sizes fail.
    const int64_t rowBytes = width * spp * bytesPerSample;
    std::vector<uint8_t> scratch;
    if (bytesPerSample == 4) {
        try {
            scratch.resize(size_t(rowBytes));
        } catch (...) {
            return false;
        }
    }
    for (int64_t r = 0; r < rows; ++r) {
        uint8_t* row = strip + r * rowBytes;
        switch (bytesPerSample) {
        case 1: applyHorizontalDifferencing8(row, rowBytes, spp); break;
        case 2: applyHorizontalDifferencing16(row, rowBytes, spp); break;
        case 4: applyFloatingPointPredictor(row, rowBytes, spp, 32, scratch.data()); break;
        default: return false;
        }
    }
    return true;
}

} // namespace

bool compressLZW(uint8_t* strip, int64_t width, int64_t rows, int bytesPerSample, int samplesPerPixel,
                 uint8_t* out, int64_t capacity, int64_t* written)
{
    *written = 0;
    // The predictor rewrites strip in place, so the caller's data is changed even when compression
    // fails.
    if (!applyStripPredictor(strip, width, rows, bytesPerSample, samplesPerPixel))
        return false;
    lzwCodec_t codec;
    codec.bufferStart = out;
    codec.capacity = capacity;
    // Start, encode the whole strip in one call, then finish; the chain stops at the first
    // failure.
    bool ok = lzwEncoderStartStrip(&codec) &&
              lzwEncode(&codec, strip, width * rows * samplesPerPixel * bytesPerSample) &&
              lzwEncoderFinish(&codec);
    if (ok)
        *written = codec.byteCount;
    else
        logMessage("%s: LZW output exceeds its buffer\n", "compressLZW");
    // The codec state is freed on both paths.
    lzwCodecFree(&codec);
    return ok;
}

bool compressZIP(uint8_t* strip, int64_t width, int64_t rows, int bytesPerSample, int samplesPerPixel,
                 uint8_t* out, int64_t capacity, int64_t* written)
{
    *written = 0;
    if (!applyStripPredictor(strip, width, rows, bytesPerSample, samplesPerPixel))
        return false;
    // destLen carries the capacity in and the compressed size out; output that does not fit makes
    // compress() fail, and written stays 0.
    uLongf destLen = uLongf(capacity);
    const int rc = compress(out, &destLen, strip, uLong(width * rows * samplesPerPixel * bytesPerSample));
    if (rc != Z_OK) {
        logMessage("%s: compress() failed\n", "compressZIP");
        return false;
    }
    *written = int64_t(destLen);
    return true;
}
