// The pages of the property-sheet benchmarks: a 220 x 120 dialog-unit page of 12 controls (labels,
// edits with a border and check boxes in three columns), ids 100 to 111, as compact template bytes.
#pragma once

#include <string>
#include <vector>

#include "base/resource.h"
#include "ui/ui.h"

inline std::vector<BYTE> sheet_page_template(int n) {
    rwd::base::DialogData d;
    d.style = WS_POPUP | WS_CAPTION;
    d.cx = 220;
    d.cy = 120;
    d.point_size = 8;
    d.font_face = "MS Shell Dlg";
    d.caption = "Page " + std::to_string(n);
    for (int i = 0; i < 12; ++i) {
        rwd::base::DialogControlData c;
        c.style = WS_VISIBLE | WS_TABSTOP | (i % 3 == 2 ? BS_AUTOCHECKBOX : i % 3 ? ES_AUTOHSCROLL | WS_BORDER : SS_LEFT);
        c.x = static_cast<SHORT>(5 + (i % 3) * 70);
        c.y = static_cast<SHORT>(5 + (i / 3) * 20);
        c.cx = 65;
        c.cy = 12;
        c.id = static_cast<WORD>(100 + i);
        c.window_class = i % 3 == 2 ? "Button" : i % 3 ? "Edit" : "Static";
        c.text.text = "Field " + std::to_string(i);
        d.controls.push_back(c);
    }
    return rwd::ui::dialog_template_bytes(d);
}
