// The style sheets of the recording frame's controls, dark and light.
#pragma once

namespace record_frame::styles {

// The gradient runs from the top left to the bottom right corner, and its alpha falls from 0.7 to
// 0.3, so what lies behind shows through. The pressed rule must stay after the hover rule: both
// match during a click, and among equally specific rules the later one wins. It sets only the
// background, so the hover border remains. The radius of 10 pixels has to match the one
// _controls_shape uses to cut the buttons out.
inline constexpr const char* kPrimaryDark =
    "QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(63,169,255,0.7), stop:1 rgba(25,118,210,0.3));color:white;border:1px solid rgba(255,255,255,0.4);border-radius:10px;font-size:13px;font-weight:600;padding:0 12px;}QPushButton:hover{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(93,189,255,0.75), stop:1 rgba(30,130,220,0.35));border:1px solid rgba(255,255,255,0.6);}QPushButton:pressed{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(21,86,168,0.4), stop:1 rgba(15,70,140,0.25));}";
// The fill is much weaker here, from 0.28 to 0.12, with dark text and a blue border in place of
// the white one.
inline constexpr const char* kPrimaryLight =
    "QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(63,169,255,0.28), stop:1 rgba(25,118,210,0.12));color:#0f172a;border:1px solid rgba(25,118,210,0.3);border-radius:10px;font-size:13px;font-weight:600;padding:0 12px;}QPushButton:hover{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(93,189,255,0.35), stop:1 rgba(30,130,220,0.18));border:1px solid rgba(25,118,210,0.4);}QPushButton:pressed{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(21,86,168,0.2), stop:1 rgba(15,70,140,0.12));}";
// Font, padding, border width and radius equal those of kPrimaryDark, so switching between the two
// sheets changes colours but not the size.
inline constexpr const char* kDangerDark =
    "QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(255,87,74,0.7), stop:1 rgba(211,47,47,0.3));color:white;border:1px solid rgba(255,255,255,0.4);border-radius:10px;font-size:13px;font-weight:600;padding:0 12px;}QPushButton:hover{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(255,107,94,0.75), stop:1 rgba(220,60,60,0.35));border:1px solid rgba(255,255,255,0.6);}QPushButton:pressed{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(170,36,36,0.4), stop:1 rgba(120,24,24,0.24));}";
// Keeps the metrics of kPrimaryLight and changes only the gradients and the border colours to red.
inline constexpr const char* kDangerLight =
    "QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(255,107,94,0.3), stop:1 rgba(211,47,47,0.14));color:#0f172a;border:1px solid rgba(211,47,47,0.35);border-radius:10px;font-size:13px;font-weight:600;padding:0 12px;}QPushButton:hover{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(255,127,114,0.35), stop:1 rgba(220,60,60,0.18));border:1px solid rgba(211,47,47,0.45);}QPushButton:pressed{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(170,36,36,0.18), stop:1 rgba(120,24,24,0.1));}";
// The gradients are those of kDangerDark, but zero padding leaves the whole button to its content.
// There is no pressed rule, so a click keeps the hover look.
inline constexpr const char* kIconDangerDark =
    "QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(255,87,74,0.7), stop:1 rgba(211,47,47,0.3));border-radius:10px;padding:0px;border:1px solid rgba(255,255,255,0.4);}QPushButton:hover{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(255,107,94,0.75), stop:1 rgba(220,60,60,0.35));border:1px solid rgba(255,255,255,0.6);}";
// Unlike the dark variant this one also sets a text colour.
inline constexpr const char* kIconDangerLight =
    "QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(255,107,94,0.3), stop:1 rgba(211,47,47,0.14));border-radius:10px;padding:0px;border:1px solid rgba(211,47,47,0.35);color:#0f172a;}QPushButton:hover{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(255,127,114,0.35), stop:1 rgba(220,60,60,0.18));border:1px solid rgba(211,47,47,0.45);}";
// This piece stops right after "color:" and is not a valid sheet alone. The caller's colour goes
// between head and tail: with #ff0000 the joined text reads color:#ff0000;font-size:24px.
inline constexpr const char* kColorPickerDarkHead =
    "QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(36,50,72,0.82), stop:1 rgba(20,30,46,0.72));border:1px solid rgba(210,230,255,0.52);border-radius:10px;color:";
// The leading semicolon ends the inserted colour. The hover and pressed rules set no text colour,
// so the inserted one holds in all three states.
inline constexpr const char* kColorPickerDarkTail =
    ";font-size:24px;font-weight:700;padding:0px;}QPushButton:hover{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(50,66,92,0.88), stop:1 rgba(28,40,58,0.8));border:1px solid rgba(225,238,255,0.7);}QPushButton:pressed{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(26,36,52,0.9), stop:1 rgba(16,24,38,0.82));}";
// Joined in the same way as the dark head, and the value must again come without a semicolon.
inline constexpr const char* kColorPickerLightHead =
    "QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(255,255,255,0.7), stop:1 rgba(230,244,255,0.35));border:1px solid rgba(15,23,42,0.18);border-radius:10px;color:";
// Belongs with the light head, since its hover and pressed gradients continue that head's pale
// fill.
inline constexpr const char* kColorPickerLightTail =
    ";font-size:24px;font-weight:700;padding:0px;}QPushButton:hover{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(255,255,255,0.85), stop:1 rgba(220,245,255,0.45));border:1px solid rgba(15,23,42,0.28);}QPushButton:pressed{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(245,250,255,0.6), stop:1 rgba(210,238,255,0.3));}";

}  // namespace record_frame::styles
