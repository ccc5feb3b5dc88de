/*
 * Builds the checkable noise-filter group with its three sliders and keeps it in step with the
 * program settings of one mode. fieldsForMode maps the mode to four settings fields. The
 * constructor reads from those fields and storeSettings writes back to them, so what is shown and
 * what is stored belong to the same mode. Ticking the group or moving any slider emits changed.
 */
#include "hdr/ui/genhdr_denoise.h"

#include "app/globals.h"
#include "app/settings.h"
#include "widgets/slider.h"

#include <QGridLayout>
#include <QLabel>

namespace {

// The four settings fields of one mode.
struct denoiseFields_t {
    bool* on;
    int* strength;
    int* softness;
    int* colors;
};

// Mode 0 is HDR generation, 1 is HDR loading and 2 is enhancement. Any other mode, or having no
// settings object, returns false and leaves *f untouched.
bool fieldsForMode(int mode, denoiseFields_t* f)
{
    programOptionsSettings* o = globalOptions;
    if (o == nullptr)
        return false;
    switch (mode) {
    case 0:
        *f = {&o->generateHDRNoiseFilter, &o->generateHDRNoiseFilterStrength,
              &o->generateHDRNoiseFilterSoftness, &o->generateHDRNoiseFilterColors};
        return true;
    case 1:
        *f = {&o->loadHDRNoiseFilter, &o->loadHDRNoiseFilterStrength, &o->loadHDRNoiseFilterSoftness,
              &o->loadHDRNoiseFilterColors};
        return true;
    case 2:
        *f = {&o->enhanceLDRNoiseFilter, &o->enhanceLDRNoiseFilterStrength,
              &o->enhanceLDRNoiseFilterSoftness, &o->enhanceLDRNoiseFilterColors};
        return true;
    default:
        return false;
    }
}

} // namespace

genHDR_denoise::genHDR_denoise(int mode, QWidget* parent) : QGroupBox(tr("Noise filtering"), parent), mode(mode)
{
    setCheckable(true);
    // Flags 6: default button and editable value; natural label width, whole steps.
    strength = new slider(this, QString(), 6, 0, 0, 1, 10, 2, 1, QString(), 1);
    softness = new slider(this, QString(), 6, 0, 0, 1, 10, 2, 1, QString(), 1);
    colors = new slider(this, QString(), 6, 0, 0, 0, 10, 0, 1, QString(), 1);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tr("Strength") + ":", this), 0, 0);
    grid->addWidget(strength, 0, 1);
    grid->addWidget(new QLabel(tr("Softness") + ":", this), 1, 0);
    grid->addWidget(softness, 1, 1);
    grid->addWidget(new QLabel(tr("Colors") + ":", this), 2, 0);
    grid->addWidget(colors, 2, 1);

    denoiseFields_t f;
    if (fieldsForMode(mode, &f)) {
        setChecked(*f.on);
        strength->setValue(*f.strength);
        softness->setValue(*f.softness);
        colors->setValue(*f.colors);
    } else {
        setChecked(true);
        strength->setValue(2);
        softness->setValue(2);
        colors->setValue(0);
    }

    connect(this, &QGroupBox::clicked, this, &genHDR_denoise::changed);
    connect(strength, &slider::valueChanged, this, &genHDR_denoise::changed);
    connect(softness, &slider::valueChanged, this, &genHDR_denoise::changed);
    connect(colors, &slider::valueChanged, this, &genHDR_denoise::changed);
}

void genHDR_denoise::storeSettings()
{
    denoiseFields_t f;
    // Nothing is stored for an unknown mode or when there are no settings.
    if (!fieldsForMode(mode, &f))
        return;
    *f.on = isChecked();
    *f.strength = static_cast<int>(strength->value());
    *f.softness = static_cast<int>(softness->value());
    *f.colors = static_cast<int>(colors->value());
}
