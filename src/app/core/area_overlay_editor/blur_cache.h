// The editor view's blurred pixmaps by key, oldest use first, bounded: a full
// cache drops its least recently used entry. The bound is 21 or the number of
// placed blurs, whichever is larger, so every placed blur stays cached.
#pragma once

#include <QList>
#include <QPixmap>
#include <QString>
#include <algorithm>
#include <utility>

class BlurCache {
 public:
  static constexpr qsizetype kCapacity = 21;

  qsizetype capacity() const { return capacity_; }
  // Room for `placed` entries, never less than kCapacity; the least recently
  // used entries beyond it go.
  void hold_at_least(qsizetype placed) {
    capacity_ = std::max(kCapacity, placed);
    while (entries_.size() > capacity_) entries_.removeFirst();
  }

  // The stored pixmap, renewed as the most recently used, or nullptr.
  const QPixmap* use(const QString& key) {
    for (qsizetype i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key) {
        if (i + 1 < entries_.size()) entries_.move(i, entries_.size() - 1);
        return &entries_.last().second;
      }
    return nullptr;
  }
  // The stored pixmap, or nullptr; the order stays.
  const QPixmap* find(const QString& key) const {
    for (const auto& entry : entries_)
      if (entry.first == key) return &entry.second;
    return nullptr;
  }
  bool contains(const QString& key) const { return find(key) != nullptr; }
  // Replaces an entry of the same key in place; otherwise appends, first
  // dropping the least recently used entries beyond capacity - 1.
  void insert(const QString& key, const QPixmap& pixmap) {
    for (auto& entry : entries_)
      if (entry.first == key) {
        entry.second = pixmap;
        return;
      }
    while (entries_.size() >= capacity_) entries_.removeFirst();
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
  qsizetype capacity_ = kCapacity;
};

namespace editor_blur {

// "x,y,w,h,radius,dpr": the placed part relative to the image rectangle, the
// item's radius, and the ratio in its shortest form with at least one decimal
// (1.0, 1.25, 1.5).
QString cache_key(int img_x, int img_y, int width, int height, int radius, double dpr);

}  // namespace editor_blur
