#pragma once

// Tells assistive technology what the hand-drawn controls are: check boxes and radio buttons with
// their checked state, stat tiles as buttons while they take clicks, and symbol views as graphics.
namespace MBAccessibility {

// Installs the kit's accessibility factory once; every hand-drawn control calls it when made.
void install();

} // namespace MBAccessibility
