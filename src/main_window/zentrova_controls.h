#pragma once
// Small helpers for the run locks: the main window's controls switched by group. A control whose
// widget has gone (the window closed while a job ran) is skipped rather than fatal.

#include <initializer_list>
#include <memory>

#include "main_window/zentrova.h"

namespace zentrova_controls {

template <class T> void setEnabled(const platform::Weak<T>& outlet, bool enabled) {
    if (auto control = outlet.lock())
        control->setEnabled(enabled);
}
template <class T> void setHidden(const platform::Weak<T>& outlet, bool hidden) {
    if (auto control = outlet.lock())
        control->setHidden(hidden);
}

// The six function buttons, in the order the locks switch them.
inline void setFunctionButtonsEnabled(const Zentrova::Outlets& ui, bool enabled) {
    for (const auto* b : {&ui.kexts_button, &ui.webdriver_button, &ui.bootloader_button,
                          &ui.report_button, &ui.efi_button, &ui.tools_button})
        setEnabled(*b, enabled);
}

// The footer's EFI controls that a start run holds: the three marks and the disk information.
inline void setFooterControlsEnabled(const Zentrova::Outlets& ui, bool enabled) {
    setEnabled(ui.footer_efi_image_eject, enabled);
    setEnabled(ui.footer_efi_image_red, enabled);
    setEnabled(ui.footer_efi_image_green, enabled);
    setEnabled(ui.footer_efi_diskinfo_click, enabled);
}

// The logo and the seasonal pictures give their place to the busy animation.
inline void hideLogoAndPictures(const Zentrova::Outlets& ui) {
    setHidden(ui.app_logo, true);
    setHidden(ui.surprise_xmas, true);
    setHidden(ui.surprise_newyear, true);
}

} // namespace zentrova_controls
