// The settings dialog's construction, its stored values and the click-highlight colour.
#include "app/core/settings_window/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <exception>

#include "app/core/color_picker.h"
#include "app/core/dialog_look.h"
#include "app/core/settings_window/settings_values.h"
#include "version.h"

namespace {

constexpr const char* kDefaultClickColor = "#FFEB3B";

QFont font_of(int points, bool bold = false) {
  QFont font;
  font.setPointSize(points);
  font.setBold(bold);
  return font;
}

QLabel* title_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setFont(font_of(11, true));
  return label;
}

// A negative spacing leaves the layout's own default in place; the version card passes -1 for
// this.
QVBoxLayout* card_layout(QWidget* card, int left, int top, int right, int bottom, int spacing) {
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(left, top, right, bottom);
  if (spacing >= 0) layout->setSpacing(spacing);
  return layout;
}

// A string gives its bare text; any other value gives its JSON text, so 5 becomes "5" and a list
// keeps its brackets. Asking a non-string for std::string would throw.
QString text_of(const Json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

}  // namespace

// init_ui comes first because it creates the widgets the object's pointers refer to. A store made
// here belongs to the dialog, so the pointer returned by get_settings must not be used after the
// dialog is gone.
SettingsWindowQt::SettingsWindowQt(QWidget* parent, SettingsManager* settings_) : QDialog(parent), settings(settings_) {
  if (!settings) {
    own_settings_ = std::make_unique<SettingsManager>();
    settings = own_settings_.get();
  }
  init_ui();
  apply_style();
  setup_animations();
}

SettingsWindowQt::~SettingsWindowQt() = default;

// Builds the widgets from top to bottom and fills them from the store. It is not purely visual:
// the autostart step can change the registry entry and the stored flag before the user has pressed
// anything.
void SettingsWindowQt::init_ui() {
  // 1. Window.
  setWindowTitle(QStringLiteral("Настройки"));
  setMinimumSize(580, 600);
  resize(580, 650);
  // Replaces the whole set of window flags instead of adding to it. Qt hides a visible window when
  // its flags change, so this belongs before the dialog is shown.
  setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_TranslucentBackground, true);
  setAutoFillBackground(false);

  // 2. Scrolling content.
  auto* main_layout = new QVBoxLayout(this);
  main_layout->setContentsMargins(0, 0, 0, 0);
  main_layout->setSpacing(0);
  scroll_area = new QScrollArea();
  // The content widget follows the size of the viewport, which matters because the horizontal
  // scroll bar is switched off and could not reveal anything cut off at the side.
  scroll_area->setWidgetResizable(true);
  scroll_area->setFrameShape(QFrame::NoFrame);
  scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  content_widget = new QWidget();
  content_layout = new QVBoxLayout(content_widget);
  content_layout->setContentsMargins(30, 28, 30, 20);
  content_layout->setSpacing(20);
  scroll_area->setWidget(content_widget);
  // Only the cards go inside the scroll area. The footer is added to main_layout at the end, so
  // its buttons stay in view while the cards scroll.
  main_layout->addWidget(scroll_area);

  // 4. Appearance.
  auto* appearance_card = new ModernCard();
  auto* appearance = card_layout(appearance_card, 20, 16, 20, 16, 12);
  appearance->addWidget(title_label(QStringLiteral("Внешний вид")));
  auto* theme_row = new QHBoxLayout();
  theme_row->setSpacing(12);
  auto* theme_caption = new QLabel(QStringLiteral("Тема приложения:"));
  theme_caption->setMinimumWidth(120);
  theme_row->addWidget(theme_caption);
  auto* theme_buttons = new QHBoxLayout();
  theme_buttons->setSpacing(8);
  // The reference captures are fine because this helper is used only while init_ui runs. The click
  // handler inside it outlives the call and therefore holds its own copy of the theme.
  auto make_theme_button = [&](const QString& text, const QString& tip, const QString& theme) {
    auto* button = new QPushButton(text);
    button->setCheckable(true);
    button->setMinimumSize(90, 36);
    button->setCursor(Qt::PointingHandCursor);
    button->setObjectName(QStringLiteral("themeButton"));
    button->setToolTip(tip);
    // Connected to clicked, which setChecked does not emit, so marking the stored theme below does
    // not call set_theme.
    connect(button, &QPushButton::clicked, this, [this, theme] { set_theme(theme); });
    theme_buttons->addWidget(button);
    return button;
  };
  theme_auto_btn = make_theme_button(QStringLiteral("Авто"), QStringLiteral("Автоматически определять тему из системы"),
                                     QStringLiteral("auto"));
  theme_light_btn = make_theme_button(QStringLiteral("☀️ Светлая"), QStringLiteral("Светлая тема"), QStringLiteral("light"));
  theme_dark_btn = make_theme_button(QStringLiteral("Темная"), QStringLiteral("Темная тема"), QStringLiteral("dark"));
  theme_buttons->addStretch();
  theme_row->addLayout(theme_buttons, 1);
  appearance->addLayout(theme_row);
  // At most one button matches. A text other than these three would leave all of them unchecked,
  // and get_settings would then store "dark".
  const QString theme = stored_theme();
  theme_auto_btn->setChecked(theme == QLatin1String("auto"));
  theme_light_btn->setChecked(theme == QLatin1String("light"));
  theme_dark_btn->setChecked(theme == QLatin1String("dark"));
  content_layout->addWidget(appearance_card);

  // 5. Behaviour.
  auto* behavior_card = new ModernCard();
  auto* behavior = card_layout(behavior_card, 20, 16, 20, 16, 12);
  behavior->addWidget(title_label(QStringLiteral("Поведение приложения")));
  // The fallback counts only when the key is absent. A stored value goes through is_on, so 1
  // checks the box and 0 or null does not, but the text "false" does, being non-empty.
  auto make_box = [&](const QString& text, const QString& tip, const char* key, bool fallback) {
    auto* box = new QCheckBox(text);
    box->setChecked(is_on(settings->get(key, fallback)));
    box->setToolTip(tip);
    behavior->addWidget(box);
    return box;
  };
  minimize_to_tray_cb = make_box(QStringLiteral("Сворачивать в трей при закрытии"),
                                 QStringLiteral("Приложение будет сворачиваться в системный трей вместо полного закрытия"),
                                 "minimize_to_tray", true);
  screenshot_two_buttons_cb =
      make_box(QStringLiteral("Скриншот по двум кнопкам мыши (ЛКМ+ПКМ)"),
               QStringLiteral("Одновременное нажатие левой и правой кнопок мыши создаст скриншот"),
               "screenshot_two_buttons_enabled", true);
  screenshot_all_screens_cb =
      make_box(QStringLiteral("Скриншот всех экранов"),
               QStringLiteral("Если выключено: скриншот будет выполняться на том экране, где находится курсор мыши.\n"
                              "Если включено: скриншот будет захватывать все экраны."),
               "screenshot_all_screens", false);
  screenshot_hotkey_cb = make_box(QStringLiteral("Горячая клавиша скриншота"),
                                  QStringLiteral("Включает глобальную горячую клавишу для быстрого скриншота"),
                                  "screenshot_hotkey_enabled", true);

  // 6. Keyboard combination: a stored one with other keys than the offered
  // choices stays as an extra entry and is stored back unchanged.
  auto* hotkey_row = new QWidget();
  auto* hotkey_layout = new QHBoxLayout(hotkey_row);
  hotkey_layout->setContentsMargins(0, 0, 0, 0);
  hotkey_layout->setSpacing(8);
  auto* hotkey_caption = new QLabel(QStringLiteral("Комбинация клавиш:"));
  hotkey_caption->setMinimumWidth(180);
  hotkey_layout->addWidget(hotkey_caption);
  hotkey_combo = new QComboBox();
  hotkey_combo->setEditable(false);
  hotkey_combo->addItems(hotkey_choices());
  // The value is kept as it was read, not as text, so that get_settings can put back exactly the
  // same JSON.
  stored_hotkey_combo_ = settings->get("screenshot_hotkey_combo", "Alt+PrintScreen");
  if (const auto index = hotkey_choice_index(stored_hotkey_combo_)) {
    hotkey_combo->setCurrentIndex(*index);
  } else {
    // The true passed as item data marks this entry as the extra one. The offered choices carry no
    // data, which reads as false in get_settings.
    hotkey_combo->addItem(text_of(stored_hotkey_combo_), true);
    hotkey_combo->setCurrentIndex(hotkey_combo->count() - 1);
  }
  hotkey_combo->setToolTip(QStringLiteral("Выберите сочетание для горячего скриншота"));
  hotkey_layout->addWidget(hotkey_combo, 1);
  behavior->addWidget(hotkey_row);

  // 7. Autostart shows the entry's real state; the stored flag follows it.
  autostart_cb = new QCheckBox(QStringLiteral("Запускать при входе в систему"));
  const bool autostart_on = check_autostart_registry();
  autostart_cb->setChecked(autostart_on);
  // Stored at once, so cancelling the dialog does not undo it. get_settings compares the box with
  // this flag to decide whether to touch the entry: with a stored true but no entry, the flag
  // becomes false here, and an untouched box later causes no change.
  if (!flag_equals(settings->get("autostart_enabled", false), autostart_on)) settings->set("autostart_enabled", autostart_on);
  autostart_cb->setToolTip(QStringLiteral("Приложение будет автоматически запускаться при загрузке Windows"));
  behavior->addWidget(autostart_cb);

  start_minimized_cb = make_box(QStringLiteral("Запускать свернутым в трей"),
                                QStringLiteral("Приложение запустится в фоновом режиме без показа главного окна"),
                                "start_minimized", false);
  screenshot_on_tray_click_cb =
      make_box(QStringLiteral("Делать скриншот по клику на иконку в трее"),
               QStringLiteral("Одиночный клик по иконке в трее будет создавать скриншот вместо открытия окна"),
               "screenshot_on_tray_click", false);
  show_cursor_in_video_cb =
      make_box(QStringLiteral("Отображать курсор при записи видео"),
               QStringLiteral("Курсор попадёт в запись, а если его не удастся снять — покажем кружок на его месте"),
               "show_cursor_in_video", true);
  show_click_highlight_cb =
      make_box(QStringLiteral("Подсветка кликов (ЛКМ) в видео"),
               QStringLiteral("При нажатии левой кнопки мыши будет краткий жёлтый всплеск в точке клика"),
               "show_click_highlight", false);

  // 8. Click-highlight colour.
  click_color_row = new QWidget();
  auto* color_layout = new QHBoxLayout(click_color_row);
  color_layout->setContentsMargins(0, 0, 0, 0);
  color_layout->setSpacing(8);
  auto* color_caption = new QLabel(QStringLiteral("Цвет подсветки кликов:"));
  color_caption->setMinimumWidth(180);
  color_layout->addWidget(color_caption);
  click_highlight_color_btn = new QPushButton();
  click_highlight_color_btn->setFixedSize(36, 24);
  click_highlight_color_btn->setToolTip(QStringLiteral("Выбрать цвет подсветки кликов"));
  click_highlight_color_btn->setCursor(Qt::PointingHandCursor);
  connect(click_highlight_color_btn, &QPushButton::clicked, this, [this] { pick_click_color(); });
  color_layout->addWidget(click_highlight_color_btn);
  color_layout->addStretch(1);
  behavior->addWidget(click_color_row);
  content_layout->addWidget(behavior_card);
  _apply_click_color_button();
  // Called once by hand because toggled fires only on a change and is connected after the box got
  // its stored state.
  _update_click_color_visibility();
  connect(show_click_highlight_cb, &QCheckBox::toggled, this, [this] { _update_click_color_visibility(); });

  // 9. Save folder.
  auto* folder_card = new ModernCard();
  auto* folder = card_layout(folder_card, 20, 16, 20, 16, 12);
  folder->addWidget(title_label(QStringLiteral("Папка для сохранения")));
  auto* description = new QLabel(QStringLiteral("Укажите папку, в которую будут сохраняться скриншоты и видео"));
  description->setFont(font_of(9));
  description->setWordWrap(true);
  folder->addWidget(description);
  auto* folder_row = new QHBoxLayout();
  folder_row->setSpacing(10);
  folder_edit = new QLineEdit(text_of(settings->get("screenshot_dir", "")));
  folder_edit->setPlaceholderText(QStringLiteral("Выберите папку..."));
  folder_edit->setMinimumHeight(36);
  folder_edit->setToolTip(QStringLiteral("Путь к папке для сохранения файлов"));
  folder_row->addWidget(folder_edit);
  auto* browse = new QPushButton(QStringLiteral("Обзор"));
  browse->setMinimumSize(100, 36);
  browse->setCursor(Qt::PointingHandCursor);
  connect(browse, &QPushButton::clicked, this, [this] { browse_folder(); });
  folder_row->addWidget(browse);
  folder->addLayout(folder_row);
  content_layout->addWidget(folder_card);
  // Takes up the spare height, so the version card sits at the bottom when the cards do not fill
  // the view.
  content_layout->addStretch();

  // 10. Version.
  auto* version_card = new ModernCard();
  version_card->setObjectName(QStringLiteral("versionCard"));
  auto* version = card_layout(version_card, 20, 12, 20, 12, -1);
  auto* version_label = new QLabel(QStringLiteral("Версия: ") + QString::fromUtf8(__version__));
  version_label->setAlignment(Qt::AlignCenter);
  version_label->setFont(font_of(9));
  version->addWidget(version_label);
  content_layout->addWidget(version_card);

  // 11. Footer.
  auto* footer = new QFrame();
  footer->setObjectName(QStringLiteral("footerFrame"));
  footer->setFixedHeight(70);
  auto* footer_layout = new QHBoxLayout(footer);
  footer_layout->setContentsMargins(30, 15, 30, 15);
  footer_layout->setSpacing(12);
  footer_layout->addStretch();
  auto make_footer_button = [&](const QString& text, const QString& name) {
    auto* button = new QPushButton(text);
    button->setMinimumSize(120, 38);
    button->setCursor(Qt::PointingHandCursor);
    button->setObjectName(name);
    footer_layout->addWidget(button);
    return button;
  };
  auto* cancel = make_footer_button(QStringLiteral("❌ Отмена"), QStringLiteral("cancelButton"));
  auto* save = make_footer_button(QStringLiteral("✅ Сохранить"), QStringLiteral("saveButton"));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Goes through this class's accept, which can refuse to close the dialog; cancel closes it
  // without any check.
  connect(save, &QPushButton::clicked, this, &SettingsWindowQt::accept);
  main_layout->addWidget(footer);
  // Only inside the dialog does the button become its main default, which
  // focus passing through other push buttons then gives back.
  save->setDefault(true);
  _apply_glass_shadow(footer, 18, 6, 90);
}

// ---------------------------------------------------------------- values

void SettingsWindowQt::accept() {
  // Only checks the folder and stores nothing. get_settings repeats the same call when it writes
  // the value. On refusal the dialog stays open with the typed text, so the user can correct it.
  if (!save_folder_to_store(folder_edit->text(), default_screenshot_dir())) {
    dialog_look::warning(this, QStringLiteral("Ошибка"),
                         QStringLiteral("Укажите папку для сохранения полным путём: ") + folder_edit->text(), dark_sheet_);
    return;
  }
  QDialog::accept();
}

// Writes the state of the widgets into the store and returns it; meant to follow an accepted
// dialog, since accept itself saves nothing. The store is returned even when the file could not be
// written, and its values in memory are then the new ones.
SettingsManager* SettingsWindowQt::get_settings() {
  const char* theme = theme_auto_btn->isChecked() ? "auto" : theme_light_btn->isChecked() ? "light" : "dark";
  const bool autostart = autostart_cb->isChecked();
  // The entry is changed only when the box differs from the stored flag, so this must come before
  // autostart_enabled is set below, or the two would always match. set_autostart reports a failure
  // itself, and the next opening of the dialog brings the flag back in line with the entry.
  if (!flag_equals(settings->get("autostart_enabled", false), autostart)) set_autostart(autostart);

  // For the extra entry the original JSON is stored. Its displayed text would not do: a
  // combination kept as a list would come back as a string.
  const bool extra_combo = hotkey_combo->currentData().toBool();
  const Json combo = extra_combo ? stored_hotkey_combo_ : Json(hotkey_combo->currentText().toStdString());
  // Each set rewrites the whole file from memory, so a later successful write also covers an
  // earlier one that failed.
  settings->set("theme", theme);
  settings->set("minimize_to_tray", minimize_to_tray_cb->isChecked());
  settings->set("screenshot_two_buttons_enabled", screenshot_two_buttons_cb->isChecked());
  settings->set("screenshot_all_screens", screenshot_all_screens_cb->isChecked());
  settings->set("screenshot_hotkey_enabled", screenshot_hotkey_cb->isChecked());
  settings->set("screenshot_hotkey_combo", combo);
  settings->set("autostart_enabled", autostart);
  settings->set("start_minimized", start_minimized_cb->isChecked());
  settings->set("screenshot_on_tray_click", screenshot_on_tray_click_cb->isChecked());
  settings->set("show_cursor_in_video", show_cursor_in_video_cb->isChecked());
  settings->set("show_click_highlight", show_click_highlight_cb->isChecked());
  // The colour has no widget state of its own: pick_click_color has already stored a new one, so
  // this writes back the current value, or the default if the key was absent.
  settings->set("click_highlight_color", _get_click_highlight_color().toStdString());
  // A relative folder was refused on accept; it never replaces the stored one.
  if (const auto dir = save_folder_to_store(folder_edit->text(), default_screenshot_dir()))
    settings->set("screenshot_dir", dir->toStdString());

  // The store drops write failures; the file read back tells whether it holds the values.
  QFile file(settings->settings_path);
  // The file is opened without text mode, so its CR LF line ends reach the comparison unchanged.
  // It runs after the last set and so covers all values at once; a file that cannot be opened
  // counts as not written.
  const bool written = file.open(QIODevice::ReadOnly) && file.readAll() == SettingsManager::serialize(settings->settings);
  if (!written)
    dialog_look::critical(this, QStringLiteral("Ошибка"),
                          QStringLiteral("Не удалось сохранить настройки в файл: ") + settings->settings_path, dark_sheet_);
  return settings;
}

void SettingsWindowQt::browse_folder() {
  const QString dir = dialog_look::get_existing_directory(this, QStringLiteral("Выберите папку для скриншотов"),
                                                           folder_edit->text(), dark_sheet_);
  // An empty result leaves the typed folder alone. A chosen one changes just the edit field and
  // reaches the store through get_settings.
  if (!dir.isEmpty()) folder_edit->setText(dir);
}

// Returns the stored text without checking that it names a colour, so callers must cope with one
// that does not.
QString SettingsWindowQt::_get_click_highlight_color() const {
  return text_of(settings->get("click_highlight_color", kDefaultClickColor));
}

void SettingsWindowQt::_apply_click_color_button() {
  // The stored text ends up inside a style sheet, so it passes through sheet_color, with the
  // default colour supplied alongside, instead of being inserted directly.
  click_highlight_color_btn->setStyleSheet(QStringLiteral("background-color: ") +
                                           sheet_color(_get_click_highlight_color(), QString::fromLatin1(kDefaultClickColor)) +
                                           QStringLiteral("; border: 1px solid #c0c0c0; border-radius: 4px;"));
}

void SettingsWindowQt::_update_click_color_visibility() {
  // The null check covers the row alone; the check box must already exist when this is called.
  if (click_color_row) click_color_row->setVisible(show_click_highlight_cb->isChecked());
}

// Stores the chosen colour straight away, so cancelling the settings dialog afterwards does not
// bring the old one back.
void SettingsWindowQt::pick_click_color() {
  if (!show_click_highlight_cb->isChecked()) return;
  // A stored text that QColor cannot parse gives an invalid start colour, not an exception.
  const QColor start(_get_click_highlight_color());
  QColor chosen;
  try {
    ColorPickerDialog picker(start, this);
    // Returning from inside the try means that a cancelled picker ends the matter; the second
    // dialog in the catch appears only when the picker throws.
    if (picker.exec() != QDialog::Accepted) return;
    chosen = picker.get_color();
  } catch (const std::exception&) {
    chosen = dialog_look::get_color(start, this, QStringLiteral("Выберите цвет подсветки кликов"), dark_sheet_);
    if (!chosen.isValid()) return;
  }
  if (!chosen.isValid()) return;
  // name() gives lower-case #rrggbb without alpha, so red 255, green 235, blue 59 is stored as
  // "#ffeb3b". The button is repainted afterwards because it reads the colour from the store.
  settings->set("click_highlight_color", chosen.name().toStdString());
  _apply_click_color_button();
}
