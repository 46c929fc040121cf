// The editor view's blurred pixmaps by key, kept in insertion order and
// bounded: inserting into a full cache drops the oldest entry. A hit does not
// renew an entry.
#pragma once

#include <QList>
#include <QPixmap>
#include <QString>
#include <utility>

class BlurCache {
 public:
  static constexpr qsizetype kCapacity = 21;

  // The stored pixmap, or nullptr.
  const QPixmap* find(const QString& key) const {
    for (const auto& entry : entries_)
      if (entry.first == key) return &entry.second;
    return nullptr;
  }
  bool contains(const QString& key) const { return find(key) != nullptr; }
  // Replaces an entry of the same key in place; otherwise appends, first
  // dropping the oldest entries beyond capacity - 1.
  void insert(const QString& key, const QPixmap& pixmap) {
    for (auto& entry : entries_)
      if (entry.first == key) {
        entry.second = pixmap;
        return;
      }
    while (entries_.size() >= kCapacity) entries_.removeFirst();
    entries_.append({key, pixmap});
  }
  QStringList keys() const {
    QStringList out;
    for (const auto& entry : entries_) out << entry.first;
    return out;
  }
  qsizetype size() const { return entries_.size(); }
  bool isEmpty() const { return entries_.isEmpty(); }
  void clear() { entries_.clear(); }

 private:
  QList<std::pair<QString, QPixmap>> entries_;
};

namespace editor_blur {

// "x,y,w,h,radius,dpr": the placed part relative to the image rectangle, the
// item's radius, and the ratio in its shortest form with at least one decimal
// (1.0, 1.25, 1.5).
QString cache_key(int img_x, int img_y, int width, int height, int radius, double dpr);

}  // namespace editor_blur
