// What every start of Quellton sets for the whole application, before the
// first window: its name and version, the desktop entry its windows belong
// to (so that task bars and docks show them under that entry and its
// icon), and the window icon, which is the packaged icon itself.
#pragma once

#include <QIcon>
#include <QString>

// The desktop entry's name, without ".desktop".
inline constexpr char kDesktopFileName[] = "com.miranthe.quellton";

// The program's version, as the build sets it ("1.0.0").
QString ProgramVersion();

// The packaged icon (the desktop entry's scalable icon, built into the
// program), drawn at the usual icon sizes.
QIcon ProgramIcon();

// Names the application, sets its version, desktop entry and window icon.
// Requires: the QApplication exists.
void PrepareApplication();
