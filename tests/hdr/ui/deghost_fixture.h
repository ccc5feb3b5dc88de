// A project holding a bracket of a moving textured square, ready for the
// ghost-removal dialog (weights, histogram tables, names, exposure values),
// the check box with its dialog, and recorded message boxes.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>

#include <deque>
#include <map>
#include <memory>

#include "hdr/merge_bracket.h"
#include "hdr/ui/deghostdialog.h"
#include "hdr/ui/ghostremovalview.h"
#include "widgets/imageitem.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"

struct shownBox_t {
    int type = 0;
    QString text;
};

class DeghostDialogFixture : public BracketFixture {
protected:
    static constexpr int W = 200, H = 150;
    static constexpr int ax = 30, ay = 40, bx = 130, by = 80;

    void SetUp() override
    {
        BracketFixture::SetUp();
        options->scaleDPI = 1.0;
        options->screenPixelRatio = 1.0;
        options->colorManagementEnabled = false;
        options->performanceLiveAntiAliasing = false;
        // Every message box shown is logged with its type and text. Queued answers are used first,
        // in order; after that the hook answers Ok when the box has an Ok button, and No
        // otherwise.
        styledMessageBox::setTestHook([this](styledMessageBox& b) {
            boxes.push_back({ b.type(), b.text() });
            if (!answers.empty()) {
                const int a = answers.front();
                answers.pop_front();
                return a;
            }
            return int(b.button(styledMessageBox::Ok) != nullptr ? styledMessageBox::Ok : styledMessageBox::No);
        });
    }
    void TearDown() override
    {
        // The box is released before the base teardown because it holds a raw pointer to the
        // project through setProject.
        box.reset();
        styledMessageBox::setTestHook({});
        pathEdit::setFileDialogForTests({});
        manualDeghost::setPreviewAllocationFailureForTests(0);
        BracketFixture::TearDown();
    }

    // Photos a, b, c at -1, 0, +1 EV (or evs): a shows the square at A, the
    // others at B. Names /p/a.jpg, /p/b.jpg ... unless given.
    void buildScene(int photoCount = 3, const QStringList& names = {}, const std::vector<double>& evs = {})
    {
        makeSizedProject(W, H, false);
        L = bracket::movingSquareScene(W, H, ax, ay);
        const std::vector<double> moved = bracket::movingSquareScene(W, H, bx, by);
        for (int k = 0; k < photoCount; ++k) {
            // Without evs, photo k gets k - 1 EV: -1, 0, +1 for three photos, and +2 for a fourth.
            const double ev = k < int(evs.size()) ? evs[size_t(k)] : k - 1.0;
            // Only photo 0 renders the square at A; every later photo renders it at B.
            imageInfo_t* p = addPhoto(bracket::render(k == 0 ? L : moved, ev, false), ev);
            p->path = names.value(k, QString("/p/%1.jpg").arg(QChar('a' + k)));
            p->evShown = ev;
        }
        // Each histogram table gets its own zero-filled block of imageInfoHistogramBytes.
        for (imageInfo_t& p : project->photos)
            for (uint8_t*& t : p.histograms)
                t = static_cast<uint8_t*>(std::calloc(1, imageInfoHistogramBytes));
        // Index 1 is the 0 EV photo in the default scene.
        project->referencePhoto = 1;
        // The extremes start past any real value, so the loop's min and max settle on the
        // bracket's range: -1 and +1 by default, which gives evMinLn ≈ -0.693 and evMaxLn ≈ 0.693.
        project->evMin = 1e9;
        project->evMax = -1e9;
        for (const imageInfo_t& p : project->photos) {
            project->evMin = std::min(project->evMin, p.ev);
            project->evMax = std::max(project->evMax, p.ev);
        }
        project->evMinLn = project->evMin * bracket::ln2;
        project->evMaxLn = project->evMax * bracket::ln2;
        prepareSelectivity(2);
    }

    manualDeghost* makeDialog()
    {
        // A new box replaces any earlier one. dialog is borrowed from the box and is valid only
        // while box lives.
        box = std::make_unique<genHDR_deghost>();
        box->setProject(project.get());
        dialog = box->dialog;
        return dialog;
    }

    // The mask's first level holds one byte per pixel. countCode counts the W * H bytes that equal
    // a given photo's code.
    uint8_t* mask() const { return static_cast<uint8_t*>(project->ghostMask.levels[0].data); }
    uint8_t code(int photo) const { return uint8_t(project->photos[photo].ghostMaskCode()); }
    int countCode(uint8_t c) const
    {
        int n = 0;
        for (int i = 0; i < W * H; ++i)
            n += mask()[i] == c ? 1 : 0;
        return n;
    }
    ghostRemovalArea* area() const { return dialog->workspace->area; }
    imageItem* selectedItem() const
    {
        // Returns the first item whose imageItemSelected property is true, or nullptr if none is.
        for (imageItem* item : dialog->items)
            if (item->property("imageItemSelected").toBool())
                return item;
        return nullptr;
    }

    // The canvas position (logical pixels) of an image point.
    QPoint canvasPoint(int ix, int iy) const
    {
        // Image pixels go through the area's scale and origin into device pixels, then are divided
        // by the pixel ratio and rounded. For example, scale 2, origin 10 and ratio 1 put ix = 30
        // at 70.
        const double r = options->pixelRatio;
        return QPoint(int((ix * area()->scale + area()->originX()) / r + 0.5),
                      int((iy * area()->scale + area()->originY()) / r + 0.5));
    }
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // Only a press carries the button as held. Release reports none held, and stroke's moves
        // pass NoButton, so they report none held too.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, QPointF(at), QPointF(area()->mapToGlobal(at)), button, held, mods);
        QApplication::sendEvent(area(), &e);
    }
    // A brush stroke through image points.
    void stroke(const std::vector<QPoint>& points, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // The stroke presses at the first point, moves through the rest and releases at the last,
        // so points must not be empty.
        mouse(QEvent::MouseButtonPress, canvasPoint(points.front().x(), points.front().y()), Qt::LeftButton, mods);
        for (size_t i = 1; i < points.size(); ++i)
            mouse(QEvent::MouseMove, canvasPoint(points[i].x(), points[i].y()), Qt::NoButton, mods);
        mouse(QEvent::MouseButtonRelease, canvasPoint(points.back().x(), points.back().y()), Qt::LeftButton, mods);
    }

    std::unique_ptr<genHDR_deghost> box;
    manualDeghost* dialog = nullptr;
    std::vector<shownBox_t> boxes;
    std::deque<int> answers;
};
