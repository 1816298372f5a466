#include "ui/MonitorBox.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QTextOption>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/MonitorBoxAccessible.h"

namespace ui {
namespace {

// The gap between the frame and the text, as a plain text document keeps it.
constexpr int Margin = 4;
constexpr int CaretWidth = 1;
// Laid-out lines kept for painting: more than a screen of the shortest rows.
constexpr std::size_t CachedLayouts = 64;
constexpr int WheelStep = 120;
constexpr qsizetype MaxAccessibleOffset = 0x7FFFFFFF;
// The characters of a hex line, for the layout-free rows (see PlainGlyphs).
constexpr QStringView PlainCharacters = u"0123456789ABCDEF ";
constexpr QStringView PlainDigits = u"0123456789 ";

// The glyphs and their x positions for text laid out in one unwrapped row.
bool ShapeOneRow(const QString& text, const QFont& font, QRawFont* rawFont, QList<quint32>* glyphs,
                 QList<QPointF>* positions) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  QTextLayout layout(text, font);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1e6);
  const bool oneRow = !layout.createLine().isValid();
  layout.endLayout();
  const QList<QGlyphRun> runs = layout.glyphRuns();
  if (!oneRow || runs.size() != 1) return false;
  *rawFont = runs.front().rawFont();
  *glyphs = runs.front().glyphIndexes();
  *positions = runs.front().positions();
  return glyphs->size() == text.size() && positions->size() == text.size();
}

#ifdef Q_OS_WIN
constexpr QStringView PlatformLineBreak = u"\r\n";
#else
constexpr QStringView PlatformLineBreak = u"\n";
#endif

int AccessibleOffset(qint64 offset) { return static_cast<int>(std::min<qint64>(offset, MaxAccessibleOffset)); }

bool IsWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// The menu's texts and shortcuts are those of Qt's own text edits, so a Qt
// translation that names them names ours too.
QString MenuText(const char* text, QKeySequence::StandardKey key) {
  QString caption = QCoreApplication::translate("QWidgetTextControl", text);
  if (key != QKeySequence::UnknownKey && QGuiApplication::styleHints()->showShortcutsInContextMenus()) {
    caption += u'\t' + QKeySequence(key).toString(QKeySequence::NativeText);
  }
  return caption;
}

}  // namespace

MonitorBox::MonitorBox(QWidget* parent) : QAbstractScrollArea(parent) {
  InstallMonitorBoxAccessibility();
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setInputMethodHints(Qt::ImhMultiLine);
  viewport()->setCursor(Qt::IBeamCursor);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Relayout();
}

MonitorBox::~MonitorBox() = default;

void MonitorBox::AppendLine(std::string_view line) {
  const MonitorPosition end = text_.End();
  const bool caretAtEnd = caret_ == end;
  const bool anchorAtEnd = anchor_ == end;
  const qint64 endOffset = QAccessible::isActive() ? text_.OffsetOf(end) : 0;
  // The empty box's one line is the one that changes.
  const bool wasEmpty = text_.IsEmpty();
  if (wasEmpty) ForgetLayouts();
  text_.Append(line);
  const MonitorPosition newEnd = text_.End();
  if (caretAtEnd) caret_ = newEnd;
  if (anchorAtEnd) anchor_ = newEnd;
  if (QAccessible::isActive()) {
    QAccessibleTextInsertEvent inserted(this, AccessibleOffset(endOffset), text_.Text(end, newEnd, u"\n"));
    QAccessible::updateAccessibility(&inserted);
  }
  emit textChanged();
  if (caretAtEnd) emit cursorPositionChanged();
  ScrollToEnd();
  // Paint the new lines, and the line that was last when its caret or
  // selection moved on with the end. Without focus no caret is drawn, so a
  // caret moving on with no selection leaves that line as it was.
  const bool selectionMoved = caretAtEnd != anchorAtEnd;
  const bool caretMoved = caretAtEnd && hasFocus();
  const qint64 dirty = selectionMoved || caretMoved || wasEmpty ? end.line : end.line + 1;
  dirtyFromLine_ = dirtyFromLine_ < 0 ? dirty : std::min(dirtyFromLine_, dirty);
  QueueFlush();
}

void MonitorBox::QueueFlush() {
  if (flushQueued_) return;
  flushQueued_ = true;
  QMetaObject::invokeMethod(this, &MonitorBox::Flush, Qt::QueuedConnection);
}

// Scrolls and repaints once for all the lines appended since the event loop
// last ran: a Send appends two, a run of exchanges many.
void MonitorBox::Flush() {
  flushQueued_ = false;
  const int dy = std::exchange(pendingDy_, 0);
  const bool full = std::exchange(fullRepaint_, false);
  const qint64 dirtyFrom = std::exchange(dirtyFromLine_, -1);
  if (full) {
    viewport()->update();
    return;
  }
  // Only the part with text in it moves: a short hex line takes a quarter of
  // the box's width, and right of the ink every row is background.
  if (dy != 0) viewport()->scroll(0, dy, QRect(0, 0, std::min(inkRight_, viewport()->width()), viewport()->height()));
  if (dirtyFrom < 0) return;
  qreal y = 0;
  if (LineTop(dirtyFrom, &y)) {
    viewport()->update(QRect(0, static_cast<int>(y), viewport()->width(), viewport()->height()));
  } else if (dirtyFrom < top_.line) {
    viewport()->update();
  }
}

QString MonitorBox::toPlainText() const { return text_.Text({0, 0}, text_.End(), u"\n"); }

QString MonitorBox::SelectedText() const { return text_.Text(anchor_, caret_, u"\n"); }

void MonitorBox::SetSelection(MonitorPosition anchor, MonitorPosition caret) {
  const auto clamp = [this](MonitorPosition p) {
    p.line = std::clamp<qint64>(p.line, 0, text_.LineCount() - 1);
    p.column = std::clamp<qsizetype>(p.column, 0, text_.LineLength(p.line));
    return p;
  };
  const MonitorPosition oldCaret = caret_;
  const MonitorPosition oldAnchor = anchor_;
  anchor_ = clamp(anchor);
  caret_ = clamp(caret);
  NotifyCaret(oldCaret, oldAnchor);
}

void MonitorBox::NotifyCaret(MonitorPosition oldCaret, MonitorPosition oldAnchor) {
  const bool selectionMoved = (oldCaret != oldAnchor || caret_ != anchor_) && (oldCaret != caret_ || oldAnchor != anchor_);
  if (oldCaret == caret_ && !selectionMoved) return;
  RestartBlink();
  viewport()->update();
  if (QAccessible::isActive()) {
    if (selectionMoved) {
      const qint64 from = text_.OffsetOf(std::min(anchor_, caret_));
      const qint64 to = text_.OffsetOf(std::max(anchor_, caret_));
      QAccessibleTextSelectionEvent selection(this, AccessibleOffset(from), AccessibleOffset(to));
      selection.setCursorPosition(AccessibleOffset(text_.OffsetOf(caret_)));
      QAccessible::updateAccessibility(&selection);
    } else {
      QAccessibleTextCursorEvent moved(this, AccessibleOffset(text_.OffsetOf(caret_)));
      QAccessible::updateAccessibility(&moved);
    }
  }
  if (selectionMoved) emit selectionChanged();
  if (oldCaret != caret_) emit cursorPositionChanged();
}

void MonitorBox::Copy() {
  if (!HasSelection()) return;
  QGuiApplication::clipboard()->setText(text_.Text(anchor_, caret_, PlatformLineBreak));
}

void MonitorBox::Cut() {
  if (!HasSelection()) return;
  Copy();
  DeleteSelection();
}

void MonitorBox::Paste() {
  const QMimeData* pasted = QGuiApplication::clipboard()->mimeData();
  if (pasted == nullptr || !pasted->hasText()) return;
  InsertText(pasted->text());
}

void MonitorBox::DeleteSelection() {
  if (HasSelection()) Replace(anchor_, caret_, QString());
}

void MonitorBox::SelectAll() { SetSelection({0, 0}, text_.End()); }

void MonitorBox::Clear() {
  const bool wasEmpty = text_.IsEmpty();
  const QString removed = QAccessible::isActive() && !wasEmpty ? toPlainText() : QString();
  text_.Clear();
  ForgetLayouts();
  const MonitorPosition oldCaret = caret_;
  const MonitorPosition oldAnchor = anchor_;
  caret_ = anchor_ = {};
  if (!removed.isEmpty()) {
    QAccessibleTextRemoveEvent event(this, 0, removed);
    QAccessible::updateAccessibility(&event);
  }
  ScrollTo({});
  viewport()->update();
  if (!wasEmpty) emit textChanged();
  NotifyCaret(oldCaret, oldAnchor);
}

void MonitorBox::InsertText(const QString& text) { Replace(anchor_, caret_, text); }

void MonitorBox::Replace(MonitorPosition from, MonitorPosition to, const QString& text) {
  if (to < from) std::swap(from, to);
  if (from == to && text.isEmpty()) return;
  const bool accessible = QAccessible::isActive();
  const qint64 offset = accessible ? text_.OffsetOf(from) : 0;
  const QString removed = accessible ? text_.Text(from, to, u"\n") : QString();
  const MonitorPosition oldCaret = caret_;
  const MonitorPosition oldAnchor = anchor_;
  text_.Remove(from, to);
  const MonitorPosition end = text_.Insert(from, text);
  ForgetLayouts();
  caret_ = anchor_ = end;
  goalX_ = -1;
  if (accessible) {
    if (!removed.isEmpty()) {
      QAccessibleTextRemoveEvent event(this, AccessibleOffset(offset), removed);
      QAccessible::updateAccessibility(&event);
    }
    if (from != end) {
      QAccessibleTextInsertEvent event(this, AccessibleOffset(offset), text_.Text(from, end, u"\n"));
      QAccessible::updateAccessibility(&event);
    }
  }
  // The view keeps its top line where that still exists.
  Row top = top_;
  top.line = std::min(top.line, text_.LineCount() - 1);
  top.row = std::min(top.row, Rows(top.line) - 1);
  ScrollTo(top);
  emit textChanged();
  NotifyCaret(oldCaret, oldAnchor);
  EnsureVisible(caret_);
  viewport()->update();
}

void MonitorBox::SetLeadingActions(const QList<QAction*>& actions) {
  leadingActions_.clear();
  for (QAction* action : actions) leadingActions_ << QPointer<QAction>(action);
}

QMenu* MonitorBox::CreateContextMenu() {
  auto* menu = new QMenu(this);
  bool leading = false;
  for (const QPointer<QAction>& action : leadingActions_) {
    if (action.isNull()) continue;
    menu->addAction(action.data());
    leading = true;
  }
  if (leading) menu->addSeparator();

  const auto add = [menu](const char* text, QKeySequence::StandardKey key, const char* name, bool enabled) {
    QAction* action = menu->addAction(MenuText(text, key));
    action->setObjectName(QString::fromLatin1(name));
    action->setEnabled(enabled);
    return action;
  };
  // The monitor keeps no undo history: it would grow with every line.
  add("&Undo", QKeySequence::Undo, "edit-undo", false);
  add("&Redo", QKeySequence::Redo, "edit-redo", false);
  menu->addSeparator();
  const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
  connect(add("Cu&t", QKeySequence::Cut, "edit-cut", HasSelection()), &QAction::triggered, this, &MonitorBox::Cut);
  connect(add("&Copy", QKeySequence::Copy, "edit-copy", HasSelection()), &QAction::triggered, this,
          &MonitorBox::Copy);
  connect(add("&Paste", QKeySequence::Paste, "edit-paste", clip != nullptr && clip->hasText()), &QAction::triggered,
          this, &MonitorBox::Paste);
  connect(add("Delete", QKeySequence::UnknownKey, "edit-delete", HasSelection()), &QAction::triggered, this,
          &MonitorBox::DeleteSelection);
  menu->addSeparator();
  connect(add("Select All", QKeySequence::SelectAll, "select-all", !text_.IsEmpty()), &QAction::triggered, this,
          &MonitorBox::SelectAll);
  return menu;
}

// Layout and geometry ---------------------------------------------------------

// Shapes every ordered pair of the characters, and each one at the start of
// a row, and keeps their glyphs only if every glyph and its advance and place
// follow from its character and the next one. Digits alone are shaped too: the
// layout may treat a line without letters differently.
void MonitorBox::ProbePlainGlyphs() {
  static_assert(PlainCharacters.size() == PlainCount);
  plain_ = {};
  PlainGlyphs probe;
  for (qsizetype i = 0; i < PlainCharacters.size(); ++i) {
    probe.index[PlainCharacters[i].unicode()] = static_cast<quint8>(i + 1);
  }
  const auto indexOf = [&probe](QChar c) { return probe.index[c.unicode()]; };
  std::array<std::array<bool, PlainCount + 1>, PlainCount + 1> known{};
  bool baselineKnown = false;
  const auto check = [&](QStringView characters) {
    QString pairs;
    for (const QChar a : characters) {
      for (const QChar b : characters) pairs += QString(a) + b;
    }
    pairs += characters.front();
    QRawFont rawFont;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    if (!ShapeOneRow(pairs, font(), &rawFont, &glyphs, &positions)) return false;
    if (probe.font.isValid() && !(rawFont == probe.font)) return false;
    probe.font = rawFont;
    if (!baselineKnown) probe.baseline = positions.front().y();
    baselineKnown = true;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
      const int c = indexOf(pairs[i]);
      if (positions[i].y() != probe.baseline) return false;
      if (probe.glyph[c] == 0) probe.glyph[c] = glyphs[i];
      if (glyphs[i] != probe.glyph[c]) return false;
      if (i + 1 == pairs.size()) break;
      const int next = indexOf(pairs[i + 1]);
      const qreal advance = positions[i + 1].x() - positions[i].x();
      if (!known[c][next]) probe.advance[c][next] = advance;
      known[c][next] = true;
      if (advance != probe.advance[c][next] || advance <= 0) return false;
    }
    for (const QChar c : characters) {
      // At the start of a row.
      if (!ShapeOneRow(QString(c) + characters.front(), font(), &rawFont, &glyphs, &positions)) return false;
      if (!(rawFont == probe.font) || glyphs.front() != probe.glyph[indexOf(c)] ||
          positions.front() != QPointF(0, probe.baseline)) {
        return false;
      }
    }
    return true;
  };
  if (!check(PlainCharacters) || !check(PlainDigits)) return;
  for (int c = 1; c <= PlainCount; ++c) {
    for (int next = 1; next <= PlainCount; ++next) {
      if (!known[c][next]) return;
      probe.advance[c][0] = std::max(probe.advance[c][0], probe.advance[c][next]);
    }
    const QRectF box = probe.font.boundingRect(probe.glyph[c]);
    for (int next = 0; next <= PlainCount; ++next) {
      probe.overhang = std::max(probe.overhang, box.right() - probe.advance[c][next]);
    }
  }
  // A generous margin on top: a row that comes near the width takes the layout.
  probe.overhang = std::max<qreal>(probe.overhang, 0) + rowHeight_;
  probe.usable = true;
  plain_ = probe;
}

bool MonitorBox::IsPlainRow(const QString& text, qreal* width) const {
  if (!plain_.usable) return false;
  qreal x = 0;
  int c = 0;
  for (const QChar ch : text) {
    const char16_t u = ch.unicode();
    const int next = u < plain_.index.size() ? plain_.index[u] : 0;
    if (next == 0) return false;
    if (c != 0) x += plain_.advance[c][next];
    c = next;
  }
  if (c != 0) x += plain_.advance[c][0];
  if (x + plain_.overhang > TextWidth()) return false;
  *width = x;
  return true;
}

// Only for a line IsPlainRow takes.
void MonitorBox::DrawPlainRow(QPainter& painter, const QString& text, QPointF at) const {
  QList<quint32> glyphs(text.size());
  QList<QPointF> positions(text.size());
  qreal x = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const int c = plain_.index[text[i].unicode()];
    glyphs[i] = plain_.glyph[c];
    positions[i] = QPointF(x, plain_.baseline);
    if (i + 1 < text.size()) x += plain_.advance[c][plain_.index[text[i + 1].unicode()]];
  }
  QGlyphRun run;
  run.setRawFont(plain_.font);
  run.setGlyphIndexes(glyphs);
  run.setPositions(positions);
  painter.drawGlyphRun(at, run);
}

void MonitorBox::LayOut(QTextLayout& layout, qint64 line) const {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setText(text_.Line(line));
  layout.setFont(font());
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  for (int row = 0;; ++row) {
    QTextLine textLine = layout.createLine();
    if (!textLine.isValid()) break;
    textLine.setLineWidth(TextWidth());
    textLine.setPosition(QPointF(0, row * rowHeight_));
  }
  layout.endLayout();
}

const QTextLayout& MonitorBox::LaidOut(qint64 line) const {
  CachedLayout* oldest = nullptr;
  for (CachedLayout& slot : layouts_) {
    if (slot.line == line) {
      slot.used = ++layoutClock_;
      return *slot.layout;
    }
    if (oldest == nullptr || slot.used < oldest->used) oldest = &slot;
  }
  if (layouts_.size() < CachedLayouts) {
    layouts_.push_back({-1, 0, std::make_unique<QTextLayout>()});
    oldest = &layouts_.back();
  }
  oldest->line = line;
  oldest->used = ++layoutClock_;
  oldest->layout = std::make_unique<QTextLayout>();
  LayOut(*oldest->layout, line);
  return *oldest->layout;
}

void MonitorBox::ForgetLayouts() { layouts_.clear(); }

int MonitorBox::Rows(qint64 line) const {
  const int cached = text_.CachedRows(line);
  if (cached > 0 && cached < MonitorText::MaxCachedRows) return cached;
  qreal width = 0;
  if (IsPlainRow(text_.Line(line), &width)) {
    text_.CacheRows(line, 1);
    return 1;
  }
  const int rows = std::max(1, LaidOut(line).lineCount());
  text_.CacheRows(line, rows);
  return rows;
}

int MonitorBox::RowOf(MonitorPosition position) const {
  if (Rows(position.line) == 1) return 0;
  QTextLayout layout;
  LayOut(layout, position.line);
  const QTextLine row = layout.lineForTextPosition(static_cast<int>(position.column));
  return row.isValid() ? row.lineNumber() : layout.lineCount() - 1;
}

MonitorBox::Row MonitorBox::Back(Row from, qint64 rows) const {
  while (rows > 0) {
    if (from.row >= rows) {
      from.row -= static_cast<int>(rows);
      return from;
    }
    if (from.line == 0) return {};
    rows -= from.row + 1;
    --from.line;
    from.row = Rows(from.line) - 1;
  }
  return from;
}

MonitorBox::Row MonitorBox::Forward(Row from, qint64 rows) const {
  while (rows > 0) {
    const int count = Rows(from.line);
    if (from.row + rows < count) {
      from.row += static_cast<int>(rows);
      return from;
    }
    if (from.line == text_.LineCount() - 1) {
      from.row = count - 1;
      return from;
    }
    rows -= count - from.row;
    ++from.line;
    from.row = 0;
  }
  return from;
}

// Rows that fit between the margins, as a plain text edit counts them when it
// scrolls to its end.
int MonitorBox::RowsInView() const { return std::max(1, (viewport()->height() - 2 * Margin - 1) / rowHeight_); }

int MonitorBox::TextWidth() const { return std::max(1, viewport()->width() - 2 * Margin); }

// The document's top margin shows only while its first row is in view.
qreal MonitorBox::TopY() const { return top_ == Row{} ? Margin : 0; }

bool MonitorBox::LineTop(qint64 line, qreal* y) const {
  if (line < top_.line) return false;
  qreal at = TopY() - top_.row * rowHeight_;
  const int height = viewport()->height();
  for (qint64 l = top_.line; l < line; ++l) {
    at += Rows(l) * rowHeight_;
    if (at >= height) return false;
  }
  if (at >= height) return false;
  *y = at;
  return true;
}

MonitorBox::Row MonitorBox::BottomTop() const {
  const qint64 last = text_.LineCount() - 1;
  return Back({last, Rows(last) - 1}, RowsInView() - 1);
}

void MonitorBox::ScrollTo(Row top) {
  const Row end = isVisible() ? BottomTop() : Row{text_.LineCount() - 1, 0};
  top = std::min(top, end);
  if (top == top_) {
    SyncScrollBar(end);
    return;
  }
  // A short scroll moves what is drawn and paints only the rows it uncovers,
  // as the appends at the end do it once per event loop turn.
  const int height = viewport()->height();
  const qint64 limit = height / rowHeight_ + 1;
  const qint64 down = top_ < top ? RowsBetween(top_, top, limit) : -RowsBetween(top, top_, limit);
  // The first row sits below the top margin; any other row on top sits at 0.
  const qint64 marginShift = (top_ == Row{}) == (top == Row{}) ? 0 : (top_ == Row{} ? Margin : -Margin);
  const qint64 dy = -(down * rowHeight_ + marginShift);
  top_ = top;
  SyncScrollBar(end);
  if (std::abs(down) <= limit && std::abs(pendingDy_ + dy) < height) {
    pendingDy_ += static_cast<int>(dy);
  } else {
    fullRepaint_ = true;
  }
  QueueFlush();
}

qint64 MonitorBox::RowsBetween(Row from, Row to, qint64 limit) const {
  qint64 rows = 0;
  while (from.line < to.line) {
    rows += Rows(from.line) - from.row;
    from = {from.line + 1, 0};
    if (rows > limit) return limit + 1;
  }
  return rows + to.row - from.row;
}

void MonitorBox::ScrollToEnd() {
  // Hidden, the box has no width to wrap at yet; it keeps the last line on
  // top and settles at the end once it is shown.
  ScrollTo(isVisible() ? BottomTop() : Row{text_.LineCount() - 1, 0});
}

// The scroll bar is hidden but kept: it counts lines, its value is the line
// on top and its maximum the line on top when the end is in view.
void MonitorBox::SyncScrollBar(Row end) {
  QScrollBar* bar = verticalScrollBar();
  syncingBar_ = true;
  bar->setRange(0, static_cast<int>(std::min<qint64>(end.line, MaxAccessibleOffset)));
  bar->setPageStep(RowsInView());
  bar->setSingleStep(1);
  bar->setValue(static_cast<int>(top_.line));
  syncingBar_ = false;
}

void MonitorBox::Relayout() {
  QTextLayout probe(QStringLiteral("0"), font());
  probe.beginLayout();
  QTextLine line = probe.createLine();
  probe.endLayout();
  rowHeight_ = std::max(1, static_cast<int>(std::ceil(line.height())));
  laidOutWidth_ = TextWidth();
  text_.ForgetRows();
  ForgetLayouts();
  ProbePlainGlyphs();
  if (!isVisible()) return;
  // At the end it stays at the end; elsewhere it keeps its top line.
  ScrollTo(top_ >= BottomTop() ? BottomTop() : Row{top_.line, 0});
  viewport()->update();
}

QRect MonitorBox::CaretRect() const {
  QRect box = CharacterRect(caret_);
  box.setWidth(CaretWidth);
  return box;
}

QRect MonitorBox::CharacterRect(MonitorPosition position) const {
  qreal y = 0;
  if (!LineTop(position.line, &y)) return {};
  QTextLayout layout;
  LayOut(layout, position.line);
  const int column = static_cast<int>(position.column);
  const QTextLine row = layout.lineForTextPosition(column);
  if (!row.isValid()) return {};
  const qreal x = row.cursorToX(column);
  const qreal next = column < layout.text().size() ? row.cursorToX(column + 1) : x + CaretWidth;
  return QRectF(Margin + x, y + row.y(), std::max<qreal>(CaretWidth, next - x), rowHeight_).toRect();
}

MonitorPosition MonitorBox::PositionAt(QPoint point) const {
  const qint64 last = text_.LineCount() - 1;
  qreal y = TopY() - top_.row * rowHeight_;
  const qreal wanted = std::max<qreal>(point.y(), y + top_.row * rowHeight_);
  for (qint64 line = top_.line;; ++line) {
    const int rows = Rows(line);
    if (wanted < y + rows * rowHeight_ || line == last) {
      QTextLayout layout;
      LayOut(layout, line);
      const int row = std::clamp(static_cast<int>((wanted - y) / rowHeight_), 0, layout.lineCount() - 1);
      const int column = layout.lineAt(row).xToCursor(point.x() - Margin);
      return {line, column};
    }
    y += rows * rowHeight_;
  }
}

void MonitorBox::EnsureVisible(MonitorPosition position) {
  if (!isVisible()) return;
  const Row wanted{position.line, RowOf(position)};
  if (wanted < top_) {
    ScrollTo(wanted);
  } else if (Forward(top_, RowsInView() - 1) < wanted) {
    ScrollTo(Back(wanted, RowsInView() - 1));
  }
}

// Events -----------------------------------------------------------------------

bool MonitorBox::event(QEvent* e) {
  if (e->type() == QEvent::ShortcutOverride) {
    // Editing keys belong to the box, not to a window shortcut.
    auto* key = static_cast<QKeyEvent*>(e);
    const QKeySequence::StandardKey editing[] = {
        QKeySequence::Copy,           QKeySequence::Cut,          QKeySequence::Paste,
        QKeySequence::SelectAll,      QKeySequence::Delete,       QKeySequence::Undo,
        QKeySequence::Redo,           QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord,
        QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord, QKeySequence::MoveToStartOfDocument,
        QKeySequence::MoveToEndOfDocument, QKeySequence::SelectStartOfDocument,
        QKeySequence::SelectEndOfDocument, QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord};
    const bool plain = (key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == 0;
    if ((plain && key->key() < Qt::Key_Escape) ||
        std::any_of(std::begin(editing), std::end(editing), [key](auto k) { return key->matches(k); })) {
      key->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(e);
}

void MonitorBox::paintEvent(QPaintEvent* e) {
  // Painted before a queued scroll: what is painted now must not be moved.
  if (pendingDy_ != 0) fullRepaint_ = true;
  QPainter painter(viewport());
  const QRect clip = e->rect();
  // (QRegion::contains(QRect) only says they overlap.)
  if ((QRegion(viewport()->rect()) - e->region()).isEmpty()) inkRight_ = 0;
  const MonitorPosition from = std::min(anchor_, caret_);
  const MonitorPosition to = std::max(anchor_, caret_);
  QTextCharFormat selected;
  selected.setBackground(palette().brush(QPalette::Highlight));
  selected.setForeground(palette().brush(QPalette::HighlightedText));
  const bool showCaret = caretShown_ && hasFocus();
  painter.setPen(palette().color(QPalette::Text));

  qreal y = TopY() - top_.row * rowHeight_;
  for (qint64 line = top_.line; line < text_.LineCount() && y <= clip.bottom(); ++line) {
    const qreal bottom = y + Rows(line) * rowHeight_;
    if (bottom > clip.top()) {
      const bool selectedLine = from != to && from.line <= line && line <= to.line;
      const bool caretLine = showCaret && caret_.line == line;
      qreal width = 0;
      if (!selectedLine && !caretLine) {
        const QString plain = text_.Line(line);
        if (IsPlainRow(plain, &width)) {
          DrawPlainRow(painter, plain, QPointF(Margin, y));
          inkRight_ = std::max(inkRight_, Margin + static_cast<int>(std::ceil(width)) + 2 * rowHeight_);
          y = bottom;
          continue;
        }
      }
      const QTextLayout& layout = LaidOut(line);
      QList<QTextLayout::FormatRange> selections;
      if (selectedLine) {
        // A selection that goes on past the line covers its line break too.
        const qsizetype start = line == from.line ? from.column : 0;
        const qsizetype end = line == to.line ? to.column : text_.LineLength(line) + 1;
        if (end > start) {
          selections.append(
              QTextLayout::FormatRange{static_cast<int>(start), static_cast<int>(end - start), selected});
        }
      }
      layout.draw(&painter, QPointF(Margin, y), selections, clip);
      if (showCaret && caret_.line == line) {
        layout.drawCursor(&painter, QPointF(Margin, y), static_cast<int>(caret_.column), CaretWidth);
      }
      // Ink ends at the text, a selected line break's box or the caret; a
      // row's height more covers any overhang.
      inkRight_ = std::max(inkRight_, Margin + static_cast<int>(std::ceil(layout.maximumWidth())) + 2 * rowHeight_);
    }
    y = bottom;
  }
}

void MonitorBox::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  if (TextWidth() != laidOutWidth_) {
    Relayout();
  } else if (isVisible()) {
    ScrollTo(top_);
  }
}

void MonitorBox::showEvent(QShowEvent* e) {
  QAbstractScrollArea::showEvent(e);
  if (TextWidth() != laidOutWidth_) {
    Relayout();
  } else {
    ScrollTo(top_);
  }
}

void MonitorBox::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() == QEvent::FontChange) Relayout();
}

MonitorPosition MonitorBox::WordStart(MonitorPosition at) const {
  const QString line = text_.Line(at.line);
  qsizetype c = at.column;
  while (c > 0 && !IsWordCharacter(line[c - 1])) --c;
  while (c > 0 && IsWordCharacter(line[c - 1])) --c;
  return {at.line, c};
}

MonitorPosition MonitorBox::WordEnd(MonitorPosition at) const {
  const QString line = text_.Line(at.line);
  qsizetype c = at.column;
  while (c < line.size() && IsWordCharacter(line[c])) ++c;
  while (c < line.size() && !IsWordCharacter(line[c])) ++c;
  return {at.line, c};
}

MonitorPosition MonitorBox::Moved(MonitorPosition p, Move move) {
  const qint64 last = text_.LineCount() - 1;
  const qsizetype length = text_.LineLength(p.line);
  switch (move) {
    case Move::NextChar:
      if (p.column < length) {
        const QString line = text_.Line(p.line);
        ++p.column;
        if (p.column < length && line[p.column].isLowSurrogate()) ++p.column;
        return p;
      }
      return p.line < last ? MonitorPosition{p.line + 1, 0} : p;
    case Move::PreviousChar:
      if (p.column > 0) {
        const QString line = text_.Line(p.line);
        --p.column;
        if (p.column > 0 && line[p.column].isLowSurrogate()) --p.column;
        return p;
      }
      return p.line > 0 ? MonitorPosition{p.line - 1, text_.LineLength(p.line - 1)} : p;
    case Move::NextWord:
      if (p.column == length) return p.line < last ? MonitorPosition{p.line + 1, 0} : p;
      return WordEnd(p);
    case Move::PreviousWord:
      if (p.column == 0) return p.line > 0 ? MonitorPosition{p.line - 1, text_.LineLength(p.line - 1)} : p;
      return WordStart(p);
    case Move::DocumentStart:
      return {};
    case Move::DocumentEnd:
      return text_.End();
    case Move::RowStart:
    case Move::RowEnd: {
      QTextLayout layout;
      LayOut(layout, p.line);
      const QTextLine row = layout.lineForTextPosition(static_cast<int>(p.column));
      if (!row.isValid()) return p;
      if (move == Move::RowStart) return {p.line, row.textStart()};
      qsizetype end = row.textStart() + row.textLength();
      // A wrapped row ends before the space it was broken at.
      if (row.lineNumber() < layout.lineCount() - 1 && end > 0 && layout.text()[end - 1].isSpace()) --end;
      return {p.line, end};
    }
    case Move::NextRow:
    case Move::PreviousRow:
    case Move::NextPage:
    case Move::PreviousPage: {
      QTextLayout layout;
      LayOut(layout, p.line);
      const QTextLine row = layout.lineForTextPosition(static_cast<int>(p.column));
      if (goalX_ < 0) goalX_ = row.cursorToX(static_cast<int>(p.column));
      const Row here{p.line, row.lineNumber()};
      const qint64 step = move == Move::NextRow || move == Move::PreviousRow ? 1 : RowsInView();
      const bool down = move == Move::NextRow || move == Move::NextPage;
      const Row there = down ? Forward(here, step) : Back(here, step);
      if (there == here) return down ? text_.End() : MonitorPosition{};
      if (move == Move::NextPage || move == Move::PreviousPage) {
        ScrollTo(down ? Forward(top_, step) : Back(top_, step));
      }
      QTextLayout target;
      LayOut(target, there.line);
      return {there.line, target.lineAt(there.row).xToCursor(goalX_)};
    }
  }
  return p;
}

void MonitorBox::MoveCaret(Move move, bool select) {
  const bool vertical =
      move == Move::NextRow || move == Move::PreviousRow || move == Move::NextPage || move == Move::PreviousPage;
  if (!vertical) goalX_ = -1;
  MonitorPosition target;
  if (!select && HasSelection() && (move == Move::NextChar || move == Move::PreviousChar)) {
    // An arrow without Shift leaves the selection at its end in that direction.
    target = move == Move::NextChar ? std::max(anchor_, caret_) : std::min(anchor_, caret_);
  } else {
    target = Moved(caret_, move);
  }
  SetSelection(select ? anchor_ : target, target);
  EnsureVisible(caret_);
}

void MonitorBox::keyPressEvent(QKeyEvent* e) {
  struct Binding {
    QKeySequence::StandardKey key;
    Move move;
    bool select;
  };
  static const Binding moves[] = {
      {QKeySequence::MoveToNextChar, Move::NextChar, false},
      {QKeySequence::MoveToPreviousChar, Move::PreviousChar, false},
      {QKeySequence::MoveToNextWord, Move::NextWord, false},
      {QKeySequence::MoveToPreviousWord, Move::PreviousWord, false},
      {QKeySequence::MoveToNextLine, Move::NextRow, false},
      {QKeySequence::MoveToPreviousLine, Move::PreviousRow, false},
      {QKeySequence::MoveToStartOfLine, Move::RowStart, false},
      {QKeySequence::MoveToEndOfLine, Move::RowEnd, false},
      {QKeySequence::MoveToStartOfDocument, Move::DocumentStart, false},
      {QKeySequence::MoveToEndOfDocument, Move::DocumentEnd, false},
      {QKeySequence::MoveToNextPage, Move::NextPage, false},
      {QKeySequence::MoveToPreviousPage, Move::PreviousPage, false},
      {QKeySequence::SelectNextChar, Move::NextChar, true},
      {QKeySequence::SelectPreviousChar, Move::PreviousChar, true},
      {QKeySequence::SelectNextWord, Move::NextWord, true},
      {QKeySequence::SelectPreviousWord, Move::PreviousWord, true},
      {QKeySequence::SelectNextLine, Move::NextRow, true},
      {QKeySequence::SelectPreviousLine, Move::PreviousRow, true},
      {QKeySequence::SelectStartOfLine, Move::RowStart, true},
      {QKeySequence::SelectEndOfLine, Move::RowEnd, true},
      {QKeySequence::SelectStartOfDocument, Move::DocumentStart, true},
      {QKeySequence::SelectEndOfDocument, Move::DocumentEnd, true},
      {QKeySequence::SelectNextPage, Move::NextPage, true},
      {QKeySequence::SelectPreviousPage, Move::PreviousPage, true},
  };
  for (const Binding& b : moves) {
    if (e->matches(b.key)) {
      MoveCaret(b.move, b.select);
      e->accept();
      return;
    }
  }

  const auto deleteTo = [this](Move move) {
    if (HasSelection()) {
      DeleteSelection();
    } else {
      const MonitorPosition from = caret_;
      Replace(from, Moved(from, move), QString());
    }
  };
  if (e->matches(QKeySequence::Copy)) {
    Copy();
  } else if (e->matches(QKeySequence::Cut)) {
    Cut();
  } else if (e->matches(QKeySequence::Paste)) {
    Paste();
  } else if (e->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else if (e->matches(QKeySequence::Undo) || e->matches(QKeySequence::Redo)) {
    // No undo history (see the context menu).
  } else if (e->matches(QKeySequence::DeleteEndOfWord)) {
    deleteTo(Move::NextWord);
  } else if (e->matches(QKeySequence::DeleteStartOfWord)) {
    deleteTo(Move::PreviousWord);
  } else if (e->matches(QKeySequence::Delete) || (e->key() == Qt::Key_Delete && e->modifiers() == Qt::NoModifier)) {
    deleteTo(Move::NextChar);
  } else if (e->key() == Qt::Key_Backspace && (e->modifiers() & ~Qt::ShiftModifier) == 0) {
    deleteTo(Move::PreviousChar);
  } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    InsertText(QStringLiteral("\n"));
  } else if (const QString typed = e->text(); !typed.isEmpty() && (typed.front().isPrint() || typed.front() == u'\t')) {
    InsertText(typed);
  } else {
    QAbstractScrollArea::keyPressEvent(e);
    return;
  }
  e->accept();
}

void MonitorBox::inputMethodEvent(QInputMethodEvent* e) {
  if (!e->commitString().isEmpty() || e->replacementLength() > 0) InsertText(e->commitString());
  e->accept();
}

QVariant MonitorBox::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      return CaretRect().translated(viewport()->pos());
    case Qt::ImFont:
      return font();
    case Qt::ImCursorPosition:
      return static_cast<int>(caret_.column);
    case Qt::ImAnchorPosition:
      return static_cast<int>(anchor_.line == caret_.line ? anchor_.column : caret_.column);
    case Qt::ImSurroundingText:
      return text_.Line(caret_.line);
    case Qt::ImCurrentSelection:
      return SelectedText();
    case Qt::ImHints:
      return static_cast<int>(inputMethodHints());
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

void MonitorBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
    SetCaret(PositionAt(e->position().toPoint()));
    InsertText(QGuiApplication::clipboard()->text(QClipboard::Selection));
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  const MonitorPosition at = PositionAt(e->position().toPoint());
  goalX_ = -1;
  SetSelection(e->modifiers() & Qt::ShiftModifier ? anchor_ : at, at);
  selectingWithMouse_ = true;
}

void MonitorBox::mouseMoveEvent(QMouseEvent* e) {
  if (!selectingWithMouse_ || !(e->buttons() & Qt::LeftButton)) return;
  const QPoint point = e->position().toPoint();
  // Dragging past the top or the bottom scrolls a row at a time.
  if (point.y() < 0) {
    ScrollTo(Back(top_, 1));
  } else if (point.y() >= viewport()->height()) {
    ScrollTo(Forward(top_, 1));
  }
  SetSelection(anchor_, PositionAt(point));
}

void MonitorBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  selectingWithMouse_ = false;
  PutSelectionOnSelectionClipboard();
}

void MonitorBox::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const MonitorPosition at = PositionAt(e->position().toPoint());
  const QString line = text_.Line(at.line);
  qsizetype start = at.column;
  qsizetype end = at.column;
  while (start > 0 && IsWordCharacter(line[start - 1])) --start;
  while (end < line.size() && IsWordCharacter(line[end])) ++end;
  SetSelection({at.line, start}, {at.line, end});
  PutSelectionOnSelectionClipboard();
}

void MonitorBox::PutSelectionOnSelectionClipboard() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (HasSelection() && clipboard->supportsSelection()) clipboard->setText(SelectedText(), QClipboard::Selection);
}

void MonitorBox::wheelEvent(QWheelEvent* e) {
  wheelRemainder_ += e->angleDelta().y();
  const int steps = wheelRemainder_ / WheelStep;
  wheelRemainder_ -= steps * WheelStep;
  const qint64 rows = static_cast<qint64>(steps) * QApplication::wheelScrollLines();
  if (rows > 0) ScrollTo(Back(top_, rows));
  if (rows < 0) ScrollTo(Forward(top_, -rows));
  e->accept();
}

void MonitorBox::contextMenuEvent(QContextMenuEvent* e) {
  QMenu* menu = CreateContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // From the keyboard the menu opens at the caret, as it does in a plain text edit.
  const QRect caret = CaretRect();
  const bool atCaret = e->reason() == QContextMenuEvent::Keyboard && !caret.isEmpty();
  menu->popup(atCaret ? viewport()->mapToGlobal(caret.bottomLeft()) : e->globalPos());
}

void MonitorBox::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  RestartBlink();
}

void MonitorBox::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  blink_.stop();
  caretShown_ = false;
  viewport()->update();
}

void MonitorBox::RestartBlink() {
  if (!hasFocus()) return;
  caretShown_ = true;
  const int flash = QApplication::cursorFlashTime();
  if (flash > 0) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
  viewport()->update();
}

void MonitorBox::timerEvent(QTimerEvent* e) {
  if (e->timerId() != blink_.timerId()) {
    QAbstractScrollArea::timerEvent(e);
    return;
  }
  caretShown_ = !caretShown_;
  if (flushQueued_) {
    fullRepaint_ = true;
  } else {
    viewport()->update(CaretRect().adjusted(-1, 0, 1, 0));
  }
}

void MonitorBox::scrollContentsBy(int, int) {
  if (syncingBar_) return;
  // The bar was moved from outside (assistive technology, a test): its value is the line on top.
  const qint64 line = verticalScrollBar()->value();
  const Row end = BottomTop();
  ScrollTo(line >= end.line ? end : Row{line, 0});
}

}  // namespace ui
