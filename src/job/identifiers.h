// Numeric identifiers of the dialogs, form controls, menus, menu items and tool bar.
// The Qt front end uses them as object names and as the values it dispatches on.
#pragma once

namespace komavil {

// Dialogs
inline constexpr int IDD_TEMPLATE001 = 101;    // row template of the domain grid
inline constexpr int IDD_Dialog_KomaVil = 102; // the job form
inline constexpr int IDD_Dialog_About = 104;   // the About box

// Menu and tool bar
inline constexpr int IDM_MENU1 = 30001;
inline constexpr int IDT_TOOLBAR1 = 30101;

// Controls of the job form
inline constexpr int IDF_LABEL1 = 1001;
inline constexpr int ID_TITLE = 1002;
inline constexpr int IDF_GROUP4 = 1003;
inline constexpr int ID_CodeFile = 1004;
inline constexpr int IDF_LABEL3 = 1005;
inline constexpr int ID_CELL = 1006;
inline constexpr int IDF_LABEL4 = 1007;
inline constexpr int ID_Space = 1008;
inline constexpr int IDF_GROUP2 = 1009;
inline constexpr int IDF_LABEL5 = 1010;
inline constexpr int ID_RefFile = 1011;
inline constexpr int ID_Browse = 1012;
inline constexpr int IDF_LABEL6 = 1013;
inline constexpr int ID_HKLFormat = 1014;
inline constexpr int IDF_LABEL7 = 1015;
inline constexpr int ID_WAVE = 1016;
inline constexpr int ID_Friedel = 1017;
inline constexpr int IDF_LABEL8 = 1018;
inline constexpr int ID_TRANSF = 1019;
inline constexpr int IDF_LABEL9 = 1020;
inline constexpr int ID_KV = 1021;
inline constexpr int ID_KDOM = 1022;
inline constexpr int IDF_GROUP3 = 1023;
inline constexpr int ID_Powder = 1024;
inline constexpr int ID_TWin = 1025;
inline constexpr int ID_L1 = 1026;
inline constexpr int ID_TWINnam = 1027;
inline constexpr int IDF_GROUP5 = 1028;
inline constexpr int ID_L3 = 1029;
inline constexpr int ID_TWINtyp = 1030;
inline constexpr int ID_L4 = 1031;
inline constexpr int ID_TWINspg = 1032;
inline constexpr int ID_L2 = 1033;
inline constexpr int ID_TWINmac = 1034;
inline constexpr int ID_L5 = 1035;
inline constexpr int IDF_GROUP7 = 1036;
inline constexpr int ID_TWINnmat = 1037;
inline constexpr int ID_TWINmat = 1038;
inline constexpr int ISS7 = 1039; // the grid's cell field, in the row template
inline constexpr int ID_L6 = 1040;
inline constexpr int ID_L7 = 1041;
inline constexpr int ID_TWINubm = 1042;
inline constexpr int ID_TWINtrf = 1043;
inline constexpr int IDF_LABEL17 = 1044;
inline constexpr int ID_Scale = 1045;

// About box
inline constexpr int IDF_LABEL2 = 1046;
inline constexpr int ID_Lver = 1047;
inline constexpr int ID_IMG_About = 2001;

// Menu items and tool bar buttons
inline constexpr int ID_File = 40001;
inline constexpr int ID_F_New = 40002;
inline constexpr int ID_F_Open = 40003;
inline constexpr int ID_Help = 40004;
inline constexpr int ID_F_Save = 40005;
inline constexpr int ID_F_Print = 40006;
inline constexpr int ID_F_Exit = 40007;
inline constexpr int ID_Run = 40008;
inline constexpr int ID_View = 40009;
inline constexpr int ID_H_Manual = 40010;
inline constexpr int ID_H_About = 40011;
inline constexpr int ID_view_out = 40012;
inline constexpr int ID_view_kvl = 40013;
inline constexpr int ID_view_rej = 40014;
inline constexpr int ID_view_int = 40015;

// Message types the event loop acts on
inline constexpr int MenuSelect = 2;
inline constexpr int PushButton = 3;
inline constexpr int CloseRequest = 9;
inline constexpr int FieldChanged = 10;

} // namespace komavil
