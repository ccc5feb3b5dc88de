// Hostile XML documents for the readers' refusal tests, made in memory.
#pragma once

#include <QByteArray>
#include <QFile>

#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace hostilexml {

// head, then `levels` nested elements, then tail: "<a><a>...</a></a>".
inline QByteArray nested(const QByteArray& head, int levels, const QByteArray& tail)
{
    QByteArray b;
    b.reserve(head.size() + levels * 7 + tail.size());
    b += head;
    for (int i = 0; i < levels; ++i)
        b += "<a>";
    for (int i = 0; i < levels; ++i)
        b += "</a>";
    b += tail;
    return b;
}

// A well-formed document of exactly size bytes: head, a comment padding it
// out, tail.
inline QByteArray padded(const QByteArray& head, qint64 size, const QByteArray& tail)
{
    const qint64 fill = size - head.size() - tail.size() - 7;
    return head + "<!--" + QByteArray(int(fill), 'x') + "-->" + tail;
}

// ASCII text as UTF-16, little-endian unless big.
inline QByteArray utf16(const QByteArray& ascii, bool big = false)
{
    QByteArray b(ascii.size() * 2, '\0');
    for (int i = 0; i < ascii.size(); ++i)
        b[2 * i + (big ? 1 : 0)] = ascii[i];
    return b;
}

// ASCII text as UTF-7 with its markup in base64, so no '<' or '>' byte is
// left: "+ADw-" is '<', "+AD4-" is '>'.
inline QByteArray utf7(QByteArray ascii)
{
    return ascii.replace("<", "+ADw-").replace(">", "+AD4-");
}

// The prolog that makes the document hostile, before head; the references
// go right after head.
inline QByteArray withEntities(const QByteArray& subset, const QByteArray& head, const QByteArray& references,
                               const QByteArray& tail)
{
    return "<!DOCTYPE x [" + subset + "]>" + head + references + tail;
}

struct refused_t {
    const char* name;   // a file name's stem
    const char* what;
    QByteArray bytes;
    const char* reason; // the refusal's words in the log
};

constexpr const char* entitiesReason = "declares entities";
constexpr const char* subsetReason = "has an internal DTD subset";
constexpr const char* encodingReason = "not in UTF-8, US-ASCII, ISO-8859-1 or UTF-16 with a byte-order mark";
constexpr const char* deepReason = "nested deeper than 256 levels";

// The documents every reader refuses before it parses: 50,000 and 200,000
// levels deep (a recursive parser's stack), one byte over its cap, entity
// declarations of every kind (a parser would expand them to gigabytes), any
// other internal DTD subset (a parser copies an attribute default into every
// element), 700,000 levels hidden from a count over the bytes by a declared
// encoding, and bytes not valid in the encoding read (a reader would replace
// them, and a file written back would lose them). head opens the root
// element; tail closes it.
inline std::vector<refused_t> refusedDocuments(const QByteArray& head, qint64 cap, const QByteArray& tail)
{
    QByteArray laughs = "<!ENTITY l0 \"lol\">";
    for (int k = 1; k <= 9; ++k)
        laughs += "<!ENTITY l" + QByteArray::number(k) + " \"" + ("&l" + QByteArray::number(k - 1) + ";").repeated(10)
                  + "\">";
    const int deep = 700000;
    const QByteArray utf7Deep = utf7(head) + QByteArray("+ADw-a+AD4-").repeated(deep)
                                + QByteArray("+ADw-/a+AD4-").repeated(deep) + utf7(tail);
    return {
        {"deep", "50,000 levels", nested(head, 50000, tail), deepReason},
        {"deeper", "200,000 levels", nested(head, 200000, tail), deepReason},
        {"large", "cap + 1 bytes", padded(head, cap + 1, tail), "larger than 16 MiB"},
        // 1.8 MB that a parser expands to 1.8 G characters.
        {"bomb", "an entity of 3,000 characters referenced 600,000 times",
         withEntities("<!ENTITY e \"" + QByteArray(3000, 'x') + "\">", head, QByteArray("&e;").repeated(600000), tail),
         entitiesReason},
        {"laughs", "billion laughs", withEntities(laughs, head, "&l9;", tail), entitiesReason},
        {"parameter", "a parameter entity declaring the general one",
         withEntities("<!ENTITY % p \"<!ENTITY e '" + QByteArray(3000, 'x') + "'>\"> %p;", head,
                      QByteArray("&e;").repeated(1000), tail),
         entitiesReason},
        {"harmless", "one small entity", withEntities("<!ENTITY who \"Brivalo\">", head, "&who;", tail),
         entitiesReason},
        {"external", "an external entity", withEntities("<!ENTITY ext SYSTEM \"/dev/zero\">", head, "&ext;", tail),
         entitiesReason},
        {"utf7", "UTF-7, 700,000 levels", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>" + utf7Deep, encodingReason},
        // Decoded by its mark, the depth is counted.
        {"utf16bom", "UTF-16 with its mark, 700,000 levels", "\xff\xfe" + utf16(nested(head, deep, tail)), deepReason},
        {"utf16", "UTF-16 without a mark, 700,000 levels", utf16(nested(head, deep, tail)), encodingReason},
        {"utf16be", "UTF-16 big-endian without a mark, 700,000 levels", utf16(nested(head, deep, tail), true),
         encodingReason},
        {"declared16", "UTF-16 declared over 8-bit bytes, 700,000 levels",
         nested("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + head, deep, tail), encodingReason},
        {"mismatch", "a UTF-8 mark with ISO-8859-1 declared",
         "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + head + tail, encodingReason},
        {"ascii", "US-ASCII declared over 8-bit bytes",
         "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>" + head + "\xe9" + tail, encodingReason},
        // 4.2 MB that a parser grows to 6 GB: the 4 KB default copied into each "lens".
        {"attlist", "an attribute default of 4 KB and 600,000 elements",
         "<!DOCTYPE x [<!ATTLIST lens x CDATA \"" + QByteArray(4096, 'x') + "\">]>" + head
             + QByteArray("<lens/>").repeated(600000) + tail,
         subsetReason},
        {"element", "an element declaration", "<!DOCTYPE x [<!ELEMENT x ANY>]>\n" + head + tail, subsetReason},
        {"notation", "a notation", "<!DOCTYPE x [<!NOTATION n SYSTEM \"/dev/zero\">]>" + head + tail, subsetReason},
        {"subsetcomment", "a subset holding a comment only", "<!DOCTYPE x [<!-- ]> -->]>" + head + tail,
         subsetReason},
        {"subsetempty", "an empty subset after an external DTD", "<!DOCTYPE x SYSTEM \"x.dtd\" []>" + head + tail,
         subsetReason},
        {"latin1", "a Latin-1 byte, nothing declared", head + "<!-- caf\xe9 -->" + tail, encodingReason},
        {"utf8bad", "a Latin-1 byte, UTF-8 declared",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + head + "caf\xe9" + tail, encodingReason},
        {"markbad", "a Latin-1 byte after a UTF-8 mark", "\xef\xbb\xbf" + head + "caf\xe9" + tail, encodingReason},
        // "\xc0\xbc" would be '<' if overlong forms were read.
        {"overlong", "an overlong '<'", head + "\xc0\xbc" + "a/>" + tail, encodingReason},
        {"surrogate", "a surrogate in UTF-8", head + "\xed\xa0\x80" + tail, encodingReason},
        {"cut", "a sequence cut short at the end", head + tail + "\n\xe2\x82", encodingReason},
        {"lone16", "a lone surrogate in UTF-16",
         "\xff\xfe" + utf16(head) + QByteArray("\x00\xd8", 2) + utf16(tail), encodingReason},
    };
}

struct accepted_t {
    const char* what;
    QByteArray bytes;
};

// Documents every reader still reads: a DOCTYPE that only names an external
// DTD (which is never opened: a reader reading /dev/zero would run out of
// memory) and the encodings read, with characters beyond ASCII.
inline std::vector<accepted_t> acceptedDocuments(const QByteArray& head, const QByteArray& tail)
{
    return {
        {"a DOCTYPE naming an external DTD", "<!DOCTYPE x SYSTEM \"/dev/zero\">" + head + tail},
        {"a public DTD", "<!DOCTYPE x PUBLIC \"-//A//B\" \"/dev/zero\">\n" + head + tail},
        {"a DOCTYPE with '[' in its literal", "<!DOCTYPE x SYSTEM \"a[b].dtd\">" + head + tail},
        {"UTF-8 with its mark", "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + head + "\xc3\xa9" + tail},
        // "café €" and a camera emoji: two, three and four bytes.
        {"UTF-8 of every length, nothing declared", head + "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7" + tail},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + head + "caf\xe9" + tail},
        {"US-ASCII", "<?xml version='1.0' encoding = 'us-ascii'?>" + head + tail},
        {"UTF-16 with its mark", "\xff\xfe" + utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + head + tail)},
        {"UTF-16 big-endian with its mark", "\xfe\xff" + utf16(head + tail, true)},
        {"UTF-16 with a surrogate pair",
         "\xff\xfe" + utf16(head) + QByteArray("\x3d\xd8\xf7\xdc", 4) + utf16(tail)},
    };
}

// Caps the address space at its present size plus budget while alive: a
// reader that expands entities then fails with std::bad_alloc (a test
// failure) instead of taking the machine's memory.
class memoryCap_t {
public:
    explicit memoryCap_t(qint64 budget)
    {
        getrlimit(RLIMIT_AS, &saved);
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (!statm.open(QIODevice::ReadOnly))
            return;
        const qint64 pages = statm.readLine().split(' ').value(0).toLongLong();
        rlimit cap = saved;
        cap.rlim_cur = rlim_t(pages * sysconf(_SC_PAGESIZE) + budget);
        if (saved.rlim_max == RLIM_INFINITY || cap.rlim_cur < saved.rlim_max)
            setrlimit(RLIMIT_AS, &cap);
    }
    ~memoryCap_t() { setrlimit(RLIMIT_AS, &saved); }
    memoryCap_t(const memoryCap_t&) = delete;
    memoryCap_t& operator=(const memoryCap_t&) = delete;

private:
    rlimit saved{};
};

} // namespace hostilexml
