// One drawn annotation and one undo step of the editor's document.
#pragma once

#include <QColor>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>

// A single record for every kind; a field the kind does not use stays empty.
// Kinds: "pen", "line", "rectangle", "circle", "arrow", "blur", "number", "text".
struct AnnotationItem {
  QString type;

  std::optional<QPoint> start;        // two-point shapes and blur, in drag order
  std::optional<QPoint> end;
  std::optional<QList<QPoint>> points;  // freehand path
  std::optional<QColor> color;        // stroke, shape or text colour
  std::optional<int> width;           // pen width, logical pixels
  std::optional<QString> style;       // arrow style name
  std::optional<int> radius;          // blur radius or marker ring radius
  std::optional<bool> is_temp;        // set only on a blur region being dragged
  std::optional<QPoint> center;       // marker centre
  std::optional<QColor> bg_color;     // marker ring and digit colour
  std::optional<int> number;          // marker number, from 1
  std::optional<int> size;            // font point size
  std::optional<QRect> rect;          // text layout box
  std::optional<QPoint> pos;          // where the text box was opened
  std::optional<QString> text;

  bool operator==(const AnnotationItem&) const = default;
};

// Value semantics: a copy shares nothing observable with its source.
struct HistoryEntry {
  QList<AnnotationItem> items;
  int number_counter = 1;
  QPoint origin;  // the editor's content shift when saved (window coordinates)

  bool operator==(const HistoryEntry&) const = default;
};
