// The panels' tests share a small image project (64 x 48, every table
// allocated) with layers 0, 1 and 2 in use and records holding distinct
// values, a log of the panels' signals in the order they came, and a message
// box hook that fails the test instead of waiting.
#pragma once

#include <QCheckBox>
#include <QObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

#include "app/globals.h"
#include "core/tonemap_fixture.h"
#include "mainwindow/window_fixture.h"
#include "panels/tonepanels.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"

// Fixture for the panel tests; each test builds its panel against the shared project and compares
// the `events` log and the layer records against exact expected values.
class PanelTest : public TonemapFixture {
protected:
    void SetUp() override
    {
        // Base setup runs first so `options` and the project helpers exist before they are changed
        // here.
        TonemapFixture::SetUp();
        options->scaleDPI = 1.0;
        // Live tone mapping is on by default, so slider drags write the record at once; a test
        // that needs the other path switches it off before making its panel.
        options->performanceLiveToneMapping = true;
        previewRenderBusy = 0;
        // The hook is installed before the project is built, so a message box raised at any point
        // in the test becomes a failure; returning 0 stands in for the box's result, so nothing
        // blocks.
        styledMessageBox::setTestHook([](styledMessageBox& box) {
            ADD_FAILURE() << "unexpected message box: " << box.text().toStdString();
            return 0;
        });
        makeImageProject(64, 48);
        // Only layers 0 to 2 are in use; a test that needs another layer must mark it in use
        // itself.
        for (int layer = 0; layer < 3; ++layer) {
            project->layerInUse[layer] = true;
            project->layerShown[layer] = true;
        }
        // Every layer gets its own values, so a write to the wrong record shows: layer 2, for
        // example, has compression 1.2, gamma 1.1, lcRange 0.12, maskHighlights 0.22 and vigAmount
        // 0.02.
        for (int layer = 0; layer < projectLayerCount; ++layer) {
            tmSettings_t* r = &project->layerSettings[layer];
            setNeutralTmSettings(r);
            r->compression = 1.0 + 0.1 * layer;
            r->gamma = 1.0 + 0.05 * layer;
            r->lcRange = 0.1 + 0.01 * layer;
            r->maskHighlights = 0.2 + 0.01 * layer;
            r->vigAmount = 0.01 * layer;
            r->color.saturationVisible = 1;
            r->color.colorAdjustVisible = 1;
            // Derived tables are built after the fields are set, so each record's tables match its
            // own values.
            precalculateTmSettings(project.get(), r);
        }
    }

    // Clears the hook with an empty function and resets the busy flag, so neither carries into the
    // next test.
    void TearDown() override
    {
        previewRenderBusy = 0;
        styledMessageBox::setTestHook({});
        TonemapFixture::TearDown();
    }

    // A null sender is logged as "params:null" instead of dereferencing it.
    static QString nameOf(QObject* o) { return o ? o->objectName() : QStringLiteral("null"); }

    // Every signal a panel sends, in order: "params:<control>",
    // "history:<text>", "removeLast", "lockEnabled", "lockDisabled",
    // "visibility".
    template <typename P>
    void watchBase(P* p)
    {
        // The four connections here cover the signals every panel type sends; the overloads below
        // add the panel-specific ones.
        QObject::connect(p, &P::newToHistory, [this](QString t) { events.push_back("history:" + t); });
        QObject::connect(p, &toolBox::lockEnabled, [this](QObject*) { events.push_back("lockEnabled"); });
        QObject::connect(p, &toolBox::lockDisabled, [this](QObject*) { events.push_back("lockDisabled"); });
        QObject::connect(p, &toolBox::visibilityToggled, [this](QObject*) { events.push_back("visibility"); });
    }
    template <typename P>
    void watch(P* p)
    {
        watchBase(p);
        QObject::connect(p, &P::paramsChanged, [this](QObject* s) { events.push_back("params:" + nameOf(s)); });
        QObject::connect(p, &P::removeLastFromHistory, [this]() { events.push_back("removeLast"); });
    }
    // This panel reports its edits through `curvesModified`, which is logged as a "params:" entry
    // so tests can compare it like any other panel.
    void watch(toneCurveGroup* p)
    {
        watchBase(p);
        QObject::connect(p, &toneCurveGroup::curvesModified,
                         [this](QObject* s) { events.push_back("params:" + nameOf(s)); });
    }
    void watch(histogramGroup* p)
    {
        watchBase(p);
        QObject::connect(p, &histogramGroup::histogramPointsMoved,
                         [this](QObject* s) { events.push_back("params:" + nameOf(s)); });
        // Logs the two values with four decimals, e.g. 0.05 and 0.9 become "points:0.0500,0.9000".
        QObject::connect(p, &histogramGroup::histogramPointsMovedWithData, [this](double b, double w) {
            events.push_back(QStringLiteral("points:%1,%2").arg(b, 0, 'f', 4).arg(w, 0, 'f', 4));
        });
    }

    // The history texts among the events.
    QStringList histories() const
    {
        // `mid(8)` drops the eight characters of "history:", so "history:Gamma: 1.30" yields
        // "Gamma: 1.30".
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith("history:"))
                out.append(e.mid(8));
        return out;
    }
    // Counts whole-string matches only; "params:gamma" does not match "params:gammaX".
    int count(const QString& event) const { return int(std::count(events.begin(), events.end(), event)); }

    // Points into the live project, so a test sees the panel's writes without copying the record.
    tmSettings_t* record(int layer) { return &project->layerSettings[layer]; }

    // Filled in emission order by the connections above; tests may clear it between steps.
    std::vector<QString> events;
};
