/*
 * Writes and updates the user's own lensfun XML files, each holding one camera and one lens with
 * calibration values. lensUserEntryXml builds a new file's bytes from an identity and the ticked
 * calibration parts. lensUserEntryUpdated instead parses an existing file into a small
 * order-keeping node tree, requires exactly one camera and one lens with the expected models, then
 * updates matching distortion, tca and vignetting elements or appends new ones before serialising.
 * lensUserEntryPath chooses a file name inside the user folder, and writeLensUserFile puts the
 * bytes in place through a temporary file beside the target. A file-scope fault switch lets tests
 * force the write or rename step to fail.
 */
#include "lens/lensuserentry.h"
#include "app/filebeside.h"

#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/settingswriter.h"
#include "app/xmlcheck.h"
#include "lens/lensfundb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// This switch is set only through setLensUserFileFaultForTests, and writeLensUserFile reads it
// before each step. It starts as none.
lensUserFileFault fileFault = lensUserFileFault::none;

// Focal lengths and apertures: shortest form, up to 6 significant digits.
QString short6(double v)
{
    // Examples: 50.0 gives "50", 2.8 gives "2.8", and 1234567 gives "1.23457e+06".
    return QString::number(v, 'g', 6);
}

QString fixed(double v, int decimals)
{
    // Example: fixed(1.5, 3) gives "1.500" and fixed(0.0123, 7) gives "0.0123000".
    return QString::number(v, 'f', decimals);
}

// An entry's index is the model code held in distortionModel or tcaModel, so the order of each
// table fixes the meaning of those codes.
const char* const distortionModels[] = {"ptlens", "poly3", "poly5"};
const char* const tcaModels[] = {"linear", "poly3"};

// Returns -1 for a name that is not listed, including an empty one. An element without a "model"
// attribute therefore never matches a real code.
int modelCode(const QString& name, const char* const* names, int count)
{
    for (int i = 0; i < count; ++i)
        if (name == QLatin1String(names[i]))
            return i;
    return -1;
}

QString distortionModelName(int model)
{
    // The code is clamped into the table: -1 gives "ptlens" and 7 gives "poly5".
    return QString::fromLatin1(distortionModels[qBound(0, model, 2)]);
}

QString tcaModelName(int model)
{
    return QString::fromLatin1(tcaModels[qBound(0, model, 1)]);
}

using attributeList_t = std::vector<std::pair<QString, QString>>;

// The coefficients of the ticked distortion model, in file order.
attributeList_t distortionTerms(const lensUserCalibration_t& v)
{
    // Codes 0 and 1 pick the ptlens and poly3 terms, and every other code writes the poly5 pair.
    // All terms use 7 decimals.
    switch (v.distortionModel) {
    case 0:
        return {{"a", fixed(v.ptlensA, 7)}, {"b", fixed(v.ptlensB, 7)}, {"c", fixed(v.ptlensC, 7)}};
    case 1:
        return {{"k1", fixed(v.poly3K1, 7)}};
    default:
        return {{"k1", fixed(v.poly5K1, 7)}, {"k2", fixed(v.poly5K2, 7)}};
    }
}

attributeList_t tcaTerms(const lensUserCalibration_t& v)
{
    // Code 0 writes the two linear terms; any other code writes the four poly3 terms.
    if (v.tcaModel == 0)
        return {{"kr", fixed(v.kr, 7)}, {"kb", fixed(v.kb, 7)}};
    return {{"br", fixed(v.br, 7)}, {"vr", fixed(v.vr, 7)}, {"bb", fixed(v.bb, 7)}, {"vb", fixed(v.vb, 7)}};
}

// Attributes are written in list order, which is why attributeList_t is a vector and not a map.
void writeEmptyElement(QXmlStreamWriter& w, const QString& name, const attributeList_t& attributes)
{
    w.writeEmptyElement(name);
    for (const auto& a : attributes)
        w.writeAttribute(a.first, a.second);
}

// ---------------------------------------------------------------------------
// A small document tree that keeps attribute order, comments and processing
// instructions, so an updated file reads like the one written at first.

struct xmlNode_t {
    enum kind_t { elementNode, textNode, cdataNode, commentNode, instructionNode, dtdNode };
    kind_t kind = elementNode;
    QString name; // element name or instruction target
    attributeList_t attributes;
    QString text; // text, comment, instruction data or the whole DOCTYPE
    // Children are held by value. A pointer to a child stays valid only while that children vector
    // does not grow.
    std::vector<xmlNode_t> children;

    // A linear search that returns the first match. The pointer is valid until attributes changes.
    const QString* attribute(const QString& key) const
    {
        for (const auto& a : attributes)
            if (a.first == key)
                return &a.second;
        return nullptr;
    }
    // An existing key keeps its position, and a new key goes at the end, so a rewritten element
    // keeps its original attribute order.
    void setAttribute(const QString& key, const QString& value)
    {
        for (auto& a : attributes)
            if (a.first == key) {
                a.second = value;
                return;
            }
        attributes.emplace_back(key, value);
    }
    // A missing attribute reads as 0.0, so an element without "focal" only matches a focal length
    // of 0.
    double number(const char* key) const
    {
        const QString* v = attribute(QLatin1String(key));
        return v ? lensfunToDouble(*v) : 0.0;
    }
    // Text and CDATA children are joined in order; nested elements and comments are not included.
    QString childText() const
    {
        QString t;
        for (const xmlNode_t& c : children)
            if (c.kind == textNode || c.kind == cdataNode)
                t += c.text;
        return t;
    }
};

struct xmlDocument_t {
    bool declaration = false;
    std::vector<xmlNode_t> top; // prolog nodes, the root element, trailing nodes
    xmlNode_t* root()
    {
        // The first element node among the top-level nodes is the root. An empty document has
        // none.
        for (xmlNode_t& n : top)
            if (n.kind == xmlNode_t::elementNode)
                return &n;
        return nullptr;
    }
};

// False when the text is not well-formed; no DTD or external entity is
// fetched by the stream reader. The text is the one checkXmlShape read.
bool parseDocument(const QString& text, xmlDocument_t* doc)
{
    QXmlStreamReader r(text);
    // Namespace processing is off, so prefixed names are kept exactly as written.
    r.setNamespaceProcessing(false);
    // The stack holds the open ancestors. Only the innermost open element's children vector grows
    // while it is open, and none of its children is open then, so the stored pointers stay valid.
    std::vector<xmlNode_t*> open;
    auto append = [&](xmlNode_t&& node) -> xmlNode_t* {
        std::vector<xmlNode_t>& list = open.empty() ? doc->top : open.back()->children;
        list.push_back(std::move(node));
        return &list.back();
    };
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartDocument:
            // A declaration is re-emitted by serialise only when the file had one, judged by a
            // version being present.
            doc->declaration = !r.documentVersion().isEmpty();
            break;
        case QXmlStreamReader::DTD: {
            xmlNode_t n;
            n.kind = xmlNode_t::dtdNode;
            n.text = r.text().toString();
            append(std::move(n));
            break;
        }
        case QXmlStreamReader::StartElement: {
            xmlNode_t n;
            n.name = r.qualifiedName().toString();
            for (const QXmlStreamAttribute& a : r.attributes())
                n.attributes.emplace_back(a.qualifiedName().toString(), a.value().toString());
            open.push_back(append(std::move(n)));
            break;
        }
        case QXmlStreamReader::EndElement:
            // A stray end tag with nothing open is ignored instead of popping an empty stack.
            if (!open.empty())
                open.pop_back();
            break;
        case QXmlStreamReader::Characters: {
            // Whitespace-only text is dropped because auto-formatting re-indents on output. Text
            // outside any element has no parent node and is dropped as well.
            if (r.isWhitespace() || open.empty())
                break;
            xmlNode_t n;
            n.kind = r.isCDATA() ? xmlNode_t::cdataNode : xmlNode_t::textNode;
            n.text = r.text().toString();
            append(std::move(n));
            break;
        }
        case QXmlStreamReader::Comment: {
            xmlNode_t n;
            n.kind = xmlNode_t::commentNode;
            n.text = r.text().toString();
            append(std::move(n));
            break;
        }
        case QXmlStreamReader::ProcessingInstruction: {
            xmlNode_t n;
            n.kind = xmlNode_t::instructionNode;
            n.name = r.processingInstructionTarget().toString();
            n.text = r.processingInstructionData().toString();
            append(std::move(n));
            break;
        }
        default:
            break;
        }
    }
    // On a parse error the partly built tree stays in doc; the caller replaces it.
    return !r.hasError();
}

// Recurses through the children, so the whole tree is written depth-first in stored order.
void writeNode(QXmlStreamWriter& w, const xmlNode_t& n)
{
    switch (n.kind) {
    case xmlNode_t::elementNode:
        w.writeStartElement(n.name);
        for (const auto& a : n.attributes)
            w.writeAttribute(a.first, a.second);
        for (const xmlNode_t& c : n.children)
            writeNode(w, c);
        w.writeEndElement();
        break;
    case xmlNode_t::textNode:
        w.writeCharacters(n.text);
        break;
    case xmlNode_t::cdataNode:
        w.writeCDATA(n.text);
        break;
    case xmlNode_t::commentNode:
        w.writeComment(n.text);
        break;
    case xmlNode_t::instructionNode:
        w.writeProcessingInstruction(n.name, n.text);
        break;
    case xmlNode_t::dtdNode:
        // The DOCTYPE is written back verbatim as it was read.
        w.writeDTD(n.text);
        break;
    }
}

// The automatic formatting begins the document with line feeds.
QByteArray withoutLeadingNewlines(QByteArray bytes)
{
    // Only leading '\n' bytes are removed: "\n\n<a/>" becomes "<a/>".
    int n = 0;
    while (n < bytes.size() && bytes[n] == '\n')
        ++n;
    return bytes.mid(n);
}

QByteArray serialise(const xmlDocument_t& doc)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(4);
    // Without this call no declaration is written, which matches a source file that had none.
    if (doc.declaration)
        w.writeStartDocument();
    for (const xmlNode_t& n : doc.top)
        writeNode(w, n);
    w.writeEndDocument();
    return withoutLeadingNewlines(out);
}

// Searches every descendant at any depth in document order. The node passed in is not itself
// tested, so a root element with the searched name is not counted.
void collect(xmlNode_t& node, const QString& name, std::vector<xmlNode_t*>* out)
{
    for (xmlNode_t& c : node.children) {
        if (c.kind != xmlNode_t::elementNode)
            continue;
        if (c.name == name)
            out->push_back(&c);
        collect(c, name, out);
    }
}

// The untranslated "model" child (the first without a "lang"), else the first.
QString modelText(const xmlNode_t& item)
{
    // Returns the first model without a "lang" or with an empty one. Failing that, it returns the
    // first translated model, and an empty string when there is no model at all.
    const xmlNode_t* first = nullptr;
    for (const xmlNode_t& c : item.children) {
        if (c.kind != xmlNode_t::elementNode || c.name != QLatin1String("model"))
            continue;
        const QString* lang = c.attribute(QStringLiteral("lang"));
        if (!lang || lang->isEmpty())
            return c.childText();
        if (!first)
            first = &c;
    }
    return first ? first->childText() : QString();
}

// The one element of that kind under the root whose model is expected;
// nullptr (after the log line) otherwise.
xmlNode_t* theOne(xmlNode_t* root, const char* kind, const QString& expected)
{
    // An empty document has a null root, so the count is 0 and the lookup fails. Two or more
    // elements of the kind also fail, because the file must describe a single camera or lens.
    std::vector<xmlNode_t*> found;
    if (root)
        collect(*root, QLatin1String(kind), &found);
    if (found.size() != 1) {
        logMessage("Bad item count under '%s': %d\n", kind, int(found.size()));
        return nullptr;
    }
    const QString model = modelText(*found.front());
    // The comparison is exact, so a model differing only in case or spacing counts as foreign.
    if (model != expected) {
        logMessage("Bad %s model '%s' vs. '%s'\n", kind, model.toUtf8().constData(), expected.toUtf8().constData());
        return nullptr;
    }
    return found.front();
}

xmlNode_t newElement(const QString& name, const attributeList_t& attributes)
{
    xmlNode_t n;
    n.name = name;
    n.attributes = attributes;
    return n;
}

// Unlike collect, this looks only at direct children.
std::vector<xmlNode_t*> childElements(xmlNode_t& parent, const char* name)
{
    std::vector<xmlNode_t*> out;
    for (xmlNode_t& c : parent.children)
        if (c.kind == xmlNode_t::elementNode && c.name == QLatin1String(name))
            out.push_back(&c);
    return out;
}

} // namespace

QByteArray lensUserEntryXml(const lensUserIdentity_t& who, const lensUserCalibration_t& v)
{
    QString mount = who.mount;
    // Example: camera "X 100" gives the mount "X100". Camera and lens share that mount, so
    // isCompatible's direct test matches them.
    if (who.compact) {
        // The lens then fits this camera only.
        mount = who.camera;
        mount.remove(QLatin1Char(' '));
    }
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(4);
    // A DOCTYPE is written but no XML declaration, because writeStartDocument is never called.
    w.writeDTD(QStringLiteral("<!DOCTYPE lensdatabase SYSTEM \"lensfun-database.dtd\">"));
    w.writeStartElement(QStringLiteral("lensdatabase"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("2"));

    w.writeStartElement(QStringLiteral("camera"));
    w.writeTextElement(QStringLiteral("maker"), who.cameraMaker);
    w.writeTextElement(QStringLiteral("model"), who.camera);
    w.writeTextElement(QStringLiteral("mount"), mount);
    // Crop factors and the aspect ratio use 3 decimals, e.g. 1.5 becomes "1.500", which
    // lensfunToDouble reads back as 1.5.
    w.writeTextElement(QStringLiteral("cropfactor"), fixed(who.cropCamera, 3));
    w.writeEndElement();

    w.writeStartElement(QStringLiteral("lens"));
    w.writeTextElement(QStringLiteral("maker"), who.lensMaker);
    w.writeTextElement(QStringLiteral("model"), who.lens);
    w.writeTextElement(QStringLiteral("mount"), mount);
    w.writeTextElement(QStringLiteral("cropfactor"), fixed(who.cropLens, 3));
    w.writeTextElement(QStringLiteral("aspect-ratio"), fixed(who.aspectRatio, 3));
    w.writeStartElement(QStringLiteral("calibration"));
    if (v.distortion) {
        // A new file lists model first and then focal; only the focal length of this identity is
        // written.
        attributeList_t a{{"model", distortionModelName(v.distortionModel)}, {"focal", short6(who.focal)}};
        for (const auto& t : distortionTerms(v))
            a.push_back(t);
        writeEmptyElement(w, QStringLiteral("distortion"), a);
    }
    if (v.tca) {
        attributeList_t a{{"model", tcaModelName(v.tcaModel)}, {"focal", short6(who.focal)}};
        for (const auto& t : tcaTerms(v))
            a.push_back(t);
        writeEmptyElement(w, QStringLiteral("tca"), a);
    }
    // Vignetting is always written at a distance of "10", with its k terms at 4 decimals.
    if (v.vignetting)
        writeEmptyElement(w, QStringLiteral("vignetting"),
                          {{"model", "pa"},
                           {"focal", short6(who.focal)},
                           {"aperture", short6(who.aperture)},
                           {"distance", "10"},
                           {"k1", fixed(v.k1, 4)},
                           {"k2", fixed(v.k2, 4)},
                           {"k3", fixed(v.k3, 4)}});
    w.writeEndElement(); // calibration
    w.writeEndElement(); // lens
    w.writeEndElement(); // lensdatabase
    // Closes any element still open and finishes the document before the leading line feeds are
    // removed.
    w.writeEndDocument();
    return withoutLeadingNewlines(out);
}

lensUserUpdate lensUserEntryUpdated(const QString& path, const lensUserIdentity_t& who,
                                    const lensUserCalibration_t& v, QByteArray* out)
{
    QFile file(path);
    // A path that is not a regular file, or that cannot be opened, gives unreadable, and out is
    // not touched.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return lensUserUpdate::unreadable;
    // The tree below is built, written and freed recursively, the reader
    // would expand every entity and copy every attribute default, and a byte
    // replaced in reading would be lost in the file written back.
    QByteArray bytes;
    QString text;
    xmlShape shape = xmlShape::tooLarge;
    // When readCappedFile fails, shape stays tooLarge and the file is refused below.
    if (readCappedFile(&file, lensfunMaxFileBytes, &bytes))
        shape = checkXmlShape(bytes, lensfunMaxFileBytes, &text);
    file.close();
    bytes.clear();
    // A malformed file passes this gate. It then becomes an empty document, which fails the camera
    // lookup and so returns foreign rather than unreadable.
    if (shape != xmlShape::ok && shape != xmlShape::malformed) {
        logMessage("%s: '%s' refused: %s\n", "updateEntry", path.toUtf8().constData(),
                   xmlShapeText(shape, lensfunMaxFileBytes).toUtf8().constData());
        return lensUserUpdate::unreadable;
    }

    // A document that does not parse counts as empty.
    xmlDocument_t doc;
    if (shape == xmlShape::malformed || !parseDocument(text, &doc))
        doc = xmlDocument_t();
    xmlNode_t* root = doc.root();
    // The camera must occur exactly once, with the expected model, before the lens is even looked
    // at.
    if (!theOne(root, "camera", who.camera))
        return lensUserUpdate::foreign;
    xmlNode_t* lens = theOne(root, "lens", who.lens);
    if (!lens)
        return lensUserUpdate::foreign;

    // Focal and aperture are compared as exact doubles against the numbers read back from the
    // file's attributes.
    const double fl = who.focal, ap = who.aperture;
    // A lens without calibration gets one, so the values asked for are kept.
    std::vector<xmlNode_t*> calibrations = childElements(*lens, "calibration");
    // A calibration element is added only when some part is ticked. It is pushed before any
    // pointer into its children is taken, so nothing is invalidated.
    if (calibrations.empty() && (v.distortion || v.tca || v.vignetting)) {
        lens->children.push_back(newElement(QStringLiteral("calibration"), {}));
        calibrations.push_back(&lens->children.back());
    }
    if (!calibrations.empty()) {
        // Only the first calibration element is edited when the lens holds several.
        xmlNode_t& calibration = *calibrations.front();
        if (v.distortion) {
            const attributeList_t terms = distortionTerms(v);
            bool matched = false;
            for (xmlNode_t* e : childElements(calibration, "distortion")) {
                const QString* model = e->attribute(QStringLiteral("model"));
                // An element matches on focal length and model code together. Example: focal "50"
                // with model "poly3" matches focal 50 and code 1.
                if (e->number("focal") != fl || modelCode(model ? *model : QString(), distortionModels, 3) !=
                                                    v.distortionModel)
                    continue;
                matched = true;
                // Every matching element is updated, but only for terms it already has; a term it
                // lacks is not added.
                for (const auto& t : terms)
                    if (e->attribute(t.first))
                        e->setAttribute(t.first, t.second);
            }
            if (!matched) {
                // A new element lists focal first, then model, then the terms, which differs from
                // the order used in a fresh file.
                attributeList_t a{{"focal", short6(fl)}, {"model", distortionModelName(v.distortionModel)}};
                a.insert(a.end(), terms.begin(), terms.end());
                calibration.children.push_back(newElement(QStringLiteral("distortion"), a));
            }
        }
        if (v.tca) {
            const attributeList_t terms = tcaTerms(v);
            bool matched = false;
            for (xmlNode_t* e : childElements(calibration, "tca")) {
                const QString* model = e->attribute(QStringLiteral("model"));
                if (e->number("focal") != fl || modelCode(model ? *model : QString(), tcaModels, 2) != v.tcaModel)
                    continue;
                matched = true;
                for (const auto& t : terms)
                    if (e->attribute(t.first))
                        e->setAttribute(t.first, t.second);
            }
            if (!matched) {
                attributeList_t a{{"focal", short6(fl)}, {"model", tcaModelName(v.tcaModel)}};
                a.insert(a.end(), terms.begin(), terms.end());
                calibration.children.push_back(newElement(QStringLiteral("tca"), a));
            }
        }
        if (v.vignetting) {
            // Vignetting terms are written here with 7 decimals.
            const attributeList_t terms{{"k1", fixed(v.k1, 7)}, {"k2", fixed(v.k2, 7)}, {"k3", fixed(v.k3, 7)}};
            bool matched = false;
            for (xmlNode_t* e : childElements(calibration, "vignetting")) {
                // A match needs focal, aperture and a distance of exactly 10; the model attribute
                // is not checked.
                if (e->number("focal") != fl || e->number("aperture") != ap || e->number("distance") != 10.0)
                    continue;
                matched = true;
                for (const auto& t : terms)
                    e->setAttribute(t.first, t.second);
            }
            if (!matched) {
                attributeList_t a{{"focal", short6(fl)}, {"aperture", short6(ap)}, {"distance", "10"}, {"model", "pa"}};
                a.insert(a.end(), terms.begin(), terms.end());
                calibration.children.push_back(newElement(QStringLiteral("vignetting"), a));
            }
        }
    }
    *out = serialise(doc);
    return lensUserUpdate::updated;
}

QString lensUserEntryPath(const QString& folder, bool compact, const QString& camera, const QString& lens)
{
    // The "compact#" prefix is what load() tests to mark a user file's cameras as compact.
    QString name = sanitizeFileName((compact ? QStringLiteral("compact#") : QString()) + camera + "#" + lens);
    name = uniqueFileName(name, folder, QStringLiteral("#"));
    const QString path = QDir::toNativeSeparators(QDir(folder).filePath(name + ".xml"));
    // When the cleaned name would place the file in another folder, an empty path is returned and
    // nothing is written.
    if (QDir::cleanPath(QFileInfo(path).absolutePath()) != QDir::cleanPath(QDir(folder).absolutePath())) {
        logMessage("%s: '%s' does not lie in '%s'\n", "lensUserEntryPath", path.toUtf8().constData(),
                   folder.toUtf8().constData());
        return QString();
    }
    return path;
}

bool writeLensUserFile(const QString& path, const QByteArray& bytes)
{
    // The encoded name is used only in log messages here.
    const QByteArray target = QFile::encodeName(path);
    // The temporary name is hidden, so the database never lists it; a
    // replaced file keeps its mode, a new one gets the usual one.
    QString temporary;
    const int fd = createTemporaryBeside(path, &temporary);
    if (fd < 0) {
        logMessage("%s: cannot create a file beside '%s': %s\n", "writeLensUserFile", target.constData(),
                   saveFailureReason().toUtf8().constData());
        return false;
    }
    ::close(fd);
    // A forced fault skips its step and every later one, so a write fault never reaches the
    // rename.
    bool ok = fileFault != lensUserFileFault::write && fillTemporary(temporary, bytes);
    ok = ok && fileFault != lensUserFileFault::rename && syncAndRename(temporary, path);
    if (!ok) {
        // The temporary is removed, so a failed write leaves no stray file beside the target.
        removeTemporary(temporary);
        logMessage("%s: failed to write '%s'\n", "writeLensUserFile", target.constData());
    }
    return ok;
}

void setLensUserFileFaultForTests(lensUserFileFault fault)
{
    fileFault = fault;
}

QString firstWord(const QString& text)
{
    const int space = text.indexOf(QLatin1Char(' '));
    // Returns the text up to the first space, or the whole text when there is none; a leading
    // space gives an empty string.
    return space < 0 ? text : text.left(space);
}

void storeLensfunFavourite(const QString& key, bool favourite)
{
    updateSettingsFile([&](QSettings& s) {
        // A false favourite removes the key instead of storing false. lensfunDbHandler reads a
        // missing key as false, so both states read back the same.
        if (favourite)
            s.setValue(key, true);
        else
            s.remove(key);
    });
}
