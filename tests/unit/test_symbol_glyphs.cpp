// Every text with a symbol that the program shows is drawn with real glyphs
// from the fonts it is installed with: no empty box for a missing one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

namespace {

// The font families that lack a glyph of `text`: empty when every glyph was found.
std::string missing_glyphs(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList missing;
  for (const QGlyphRun& run : layout.glyphRuns())
    for (quint32 glyph : run.glyphIndexes())
      if (glyph == 0) missing << run.rawFont().familyName();
  return missing.join(QStringLiteral(", ")).toStdString();
}

QFont arial(int points) {
  QFont f(QStringLiteral("Arial"), points);
  f.setBold(true);
  return f;
}

TEST(SymbolGlyphs, EveryShownSymbolHasAGlyph) {
  const QFont ui = QApplication::font();
  struct Row {
    const char* where;
    QString text;
    QFont font;
  } rows[] = {
      {"settings: cancel", QStringLiteral("❌ Отмена"), ui},
      {"settings: save", QStringLiteral("✅ Сохранить"), ui},
      {"settings: light theme", QStringLiteral("☀️ Светлая"), ui},
      {"recording frame: start", QStringLiteral("▶ Начать запись"), ui},
      {"recording frame: stop", QStringLiteral("⏹ Остановить запись"), ui},
      {"recording frame: info label", QStringLiteral("● 1:05 | 800×600"), arial(10)},
      {"drag label", QStringLiteral("⇔ Перетащить"), arial(9)},
      {"size label", QStringLiteral("640 × 480 px"), arial(11)},
      {"close button", QStringLiteral("×"), arial(24)},
      {"colour picker: cancel", QStringLiteral("✕ Отмена"), ui},
      {"colour picker: choose", QStringLiteral("✓ Выбрать"), ui},
  };
  for (const Row& r : rows)
    EXPECT_EQ(missing_glyphs(r.text, r.font), "") << r.where << ": " << r.text.toStdString();
}

}  // namespace
