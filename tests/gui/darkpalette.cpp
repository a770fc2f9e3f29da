/*
 * Builds a dark QPalette for GUI tests from three shades: one for windows and buttons, a darker
 * one for text fields and tooltips, and a light one for text.
 */
#include "tests/gui/darkpalette.h"

namespace kvx::test {

QPalette DarkPalette() {
  QPalette palette;
  const QColor window(0x35, 0x35, 0x35);
  const QColor base(0x23, 0x23, 0x23);
  const QColor text(0xe8, 0xe8, 0xe8);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  // Alternate rows use the window shade.
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, window);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::ToolTipBase, base);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
  palette.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
  palette.setColor(QPalette::Mid, QColor(0x2b, 0x2b, 0x2b));
  palette.setColor(QPalette::Dark, QColor(0x1e, 0x1e, 0x1e));
  palette.setColor(QPalette::Shadow, Qt::black);
  palette.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
  // The two-argument setColor calls above set a role in every colour group; these three override
  // only the Disabled group, so disabled text is dimmer than active text.
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
  return palette;
}

}  // namespace kvx::test
