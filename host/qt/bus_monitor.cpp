/*
 * Shows the traffic of the CAN bus in a Qt dock. push stores frames in BusMonitorQueue under a
 * lock, up to its capacity, and counts the rest as dropped; a timer drains the queue every
 * DRAIN_MS into two models. BusMonitorModel keeps a ring of every frame and a filtered trace of
 * rows, and BusIdentifierModel keeps one entry per port and identifier with count, cycle, jitter
 * and the bytes that changed. Each view sorts through a proxy, and a details pane decodes the
 * selected frame with the dock's decoder. The drain also writes an optional candump or pcap log,
 * keeps the newest row in view and refreshes the figures of rate, load and drops.
 */
#include "host/qt/bus_monitor.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "host/common/regular_file.h"
#include "host/bus/hub_bus_link.h"
#include "host/core/pcap_file.h"
#include "host/installation/installation_on_bus.h"
#include "seam/can_candump.h"

namespace norvane {
namespace {

// Asks for no more room than its least size, which the window sets to what
// the screen leaves.
class FramesTable : public QTableView {
public:
    using QTableView::QTableView;
    QSize sizeHint() const override { return minimumSize(); }
};

// The views over the details: asks for no more room than its least size,
// which the window sets through set_table_size.
class SizedSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;
    QSize sizeHint() const override { return minimumSize(); }
};

// The figures beside the views' tabs: asks for its least width, which the
// dock sets to leave the tabs their room.
class FiguresLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The height is still QLabel's own, so one line of text fits.
    QSize sizeHint() const override { return {minimumWidth(), QLabel::sizeHint().height()}; }
};

// The details pane: lays its text out again when its width changes.
class DetailsPane : public QPlainTextEdit {
public:
    DetailsPane(QWidget* parent, std::function<void()> relayout)
        : QPlainTextEdit(parent), relayout_(std::move(relayout))
    {
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QPlainTextEdit::resizeEvent(event);
        // Only a width change alters how many characters a line holds; a height change alone, such
        // as make_room_for_details makes, lays nothing out again.
        if (event->size().width() != event->oldSize().width())
            relayout_();
    }

private:
    std::function<void()> relayout_;
};

// The data bytes with the ones that changed a moment ago on a yellow ground.
class ChangedBytesDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // ChangedRole gives a bit mask, bit i for data byte i; zero paints the cell as usual.
        const uint8_t changed = uint8_t(index.data(BusIdentifierModel::ChangedRole).toUInt());
        if (!changed) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem plain = option;
        // The background and selection are drawn with the text removed, then each byte is drawn
        // over them by hand.
        initStyleOption(&plain, index);
        const QString text = plain.text;
        plain.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter);
        const QFontMetrics metrics(option.font);
        // data_text writes two hex digits and one blank per byte, so each byte starts one "00 "
        // width after the last, 3 px in from the cell's left.
        const int byte_width = metrics.horizontalAdvance("00 ");
        int x = option.rect.left() + 3;
        const QStringList bytes = text.split(' ');
        painter->save();
        for (int i = 0; i < bytes.size(); ++i, x += byte_width) {
            const QRect cell(x - 1, option.rect.top() + 1, metrics.horizontalAdvance(bytes[i]) + 2,
                             option.rect.height() - 2);
            // changed = 0x05 puts bytes 0 and 2 on yellow.
            if (changed & (1u << i))
                painter->fillRect(cell, QColor(255, 220, 80));
            painter->setPen(option.palette.color(QPalette::Text));
            painter->drawText(cell, Qt::AlignCenter, bytes[i]);
        }
        painter->restore();
    }
};

QString time_text(uint64_t us)
{
    // Microseconds as seconds with six decimals: 1500000 gives "1.500000", 2 gives "0.000002".
    return QString::asprintf("%llu.%06llu", static_cast<unsigned long long>(us / 1000000u),
                             static_cast<unsigned long long>(us % 1000000u));
}

QString id_text(const can_frame& f)
{
    // Extended identifiers show 8 digits within 29 bits, standard ones 3 digits within 11 bits: id
    // 0x123 gives "123".
    return f.ext ? QString::asprintf("%08X", f.id & 0x1FFFFFFFu) : QString::asprintf("%03X", f.id & 0x7FFu);
}

QString data_text(const can_frame& f)
{
    // A remote frame has no data to show; the length is capped at 8 bytes.
    if (f.rtr)
        return QStringLiteral("R");
    QString text;
    for (uint8_t i = 0; i < f.len && i < 8; ++i)
        text += QString::asprintf(i ? " %02X" : "%02X", f.data[i]);
    return text;
}

QString signals_text(const BusDecoder& decoder, const can_frame& f)
{
    const bus_decoded d = decoder.decode(f);
    QString text;
    // Pairs name=value joined by two blanks, with the decoder's note, if any, in parentheses at
    // the end.
    for (const bus_signal_value& v : d.values)
        text += QString::fromStdString((text.isEmpty() ? "" : "  ") + v.signal->name + "=" + v.text);
    if (!d.note.empty())
        text += QString::fromStdString((text.isEmpty() ? "" : "  ") + ("(" + d.note + ")"));
    return text;
}

bool passes(const BusMonitorFilter& filter, const BusMonitorFrame& frame)
{
    // An inactive filter passes every frame; a source of -1 passes every source.
    if (!filter.active())
        return true;
    if (filter.source >= 0 && int(frame.source) != filter.source)
        return false;
    // Masked as id_text masks, so the range compares the identifier the table shows.
    const uint32_t id = frame.frame.ext ? frame.frame.id & 0x1FFFFFFFu : frame.frame.id & 0x7FFu;
    if (id < filter.id_low || id > filter.id_high)
        return false;
    // Decoding the frame's name is needed only for a module or message filter.
    if (filter.module.empty() && filter.message.empty())
        return true;
    const BusFrameName name = bus_decode_frame(frame.frame);
    return (filter.module.empty() || name.module == filter.module) &&
           (filter.message.empty() || name.message == filter.message);
}

std::string iface_of(uint8_t port)
{
    // Port 0 becomes "can0", the interface name in candump lines.
    return "can" + std::to_string(port);
}

// Writes frames to a file as candump lines or pcap records.
template <typename Frames>
bool write_frames(const std::string& path, const Frames& frames, std::string& why)
{
    // A ".pcap" suffix after at least one character chooses pcap: "x.pcap" is a capture, any other
    // name gets candump lines.
    const bool pcap = path.size() > 5 && path.compare(path.size() - 5, 5, ".pcap") == 0;
    std::string reason;
    std::FILE* f = create_output_file(path, reason);
    if (!f) {
        why = path + ": cannot write: " + reason;
        return false;
    }
    // The whole file is built in memory and written once.
    std::string bytes = pcap ? pcap_file_header() : std::string();
    for (const BusMonitorFrame& row : frames) {
        if (pcap) {
            pcap_append_record(bytes, row.frame.time_us, row.port, row.frame);
        } else {
            can_append_candump_line(bytes, row.frame.time_us, iface_of(row.port), row.frame);
            bytes += '\n';
        }
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write; either failure reports "write failed".
    if (std::fclose(f) != 0 || !ok) {
        why = path + ": write failed";
        return false;
    }
    return true;
}

}  // namespace

const char* bus_source_name(BusSource source)
{
    switch (source) {
    case BusSource::unit: return "unit";
    case BusSource::module: return "module";
    case BusSource::client: return "network client";
    case BusSource::scenario: return "scenario";
    }
    // Reached only by a value outside the four named sources.
    return "unit";
}

BusSource bus_source_of(const char* name, bool from_unit)
{
    // A frame the unit sent, or one with no source name, counts as the unit's; a name matching
    // neither the installation's nor the bus server's counts as scenario.
    if (from_unit || !name)
        return BusSource::unit;
    if (std::strcmp(name, installation::INSTALLATION_SOURCE) == 0)
        return BusSource::module;
    if (std::strcmp(name, BUS_SERVER_SOURCE) == 0)
        return BusSource::client;
    return BusSource::scenario;
}

bool parse_id_range(const std::string& text, uint32_t& low, uint32_t& high, std::string& why)
{
    low = 0;
    // The defaults span every 29-bit identifier, so empty text filters nothing.
    high = 0x1FFFFFFFu;
    std::string t;
    // Blanks are dropped anywhere, so "18FF0000 - 18FFFFFF" works.
    for (char c : text)
        if (c != ' ')
            t += c;
    if (t.empty())
        return true;
    const size_t dash = t.find('-');
    auto hex = [&why](const std::string& s, uint32_t& out) {
        // At most 8 hex digits, which always fit in 32 bits, so stoul cannot overflow here.
        if (s.empty() || s.size() > 8 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            why = "'" + s + "' is not an identifier (1 to 8 hex digits)";
            return false;
        }
        out = uint32_t(std::stoul(s, nullptr, 16));
        return true;
    };
    if (dash == std::string::npos)
        return hex(t, low) && (high = low, true);
    if (!hex(t.substr(0, dash), low) || !hex(t.substr(dash + 1), high))
        return false;
    // "200-100" is refused rather than matching nothing.
    if (low > high) {
        why = "the range ends before it starts";
        return false;
    }
    return true;
}

BusMonitorQueue::BusMonitorQueue(size_t capacity) : capacity_(capacity)
{
    // Reserved so pushes up to the capacity never reallocate while holding the lock.
    pending_.reserve(capacity_);
}

void BusMonitorQueue::push(const BusMonitorFrame& frame)
{
    std::lock_guard<std::mutex> hold(lock_);
    // A full queue drops the newest frame and only counts it.
    if (pending_.size() >= capacity_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    pending_.push_back(frame);
}

void BusMonitorQueue::take(std::vector<BusMonitorFrame>& out)
{
    // `out` is emptied and reserved before the lock is taken; the swap hands the pending frames to
    // the caller and leaves that reserved vector as the new pending one.
    out.clear();
    out.reserve(capacity_);
    std::lock_guard<std::mutex> hold(lock_);
    pending_.swap(out);
}

// The trace

namespace {
QVariant column_header(const char* const* names, int count, int section, Qt::Orientation orientation, int role)
{
    // Only horizontal headers in the display role have text.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= count)
        return {};
    return QVariant(names[section]);
}

const BusDecoder& default_decoder()
{
    // One decoder for every model until set_decoder gives another.
    static const BusDecoder decoder;
    return decoder;
}

// Each column as wide as its header (with the sort arrow) or the text it
// shows at its widest, whichever is wider, measured in the table's own font:
// widths in pixels would cut the texts in a wider font.
void fit_columns(QTableView* table, std::initializer_list<std::pair<int, const char*>> widest)
{
    const QFontMetrics metrics(table->font());
    // The item's text margins on both sides, and a blank of air.
    const int margins = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1) +
                        metrics.horizontalAdvance(' ');
    for (const auto& [column, text] : widest)
        table->setColumnWidth(column, std::max(table->horizontalHeader()->sectionSizeHint(column),
                                               metrics.horizontalAdvance(QString::fromLatin1(text)) + margins));
}
}  // namespace

BusMonitorModel::BusMonitorModel(size_t history, QObject* parent)
    : QAbstractTableModel(parent), capacity_(history == 0 ? 1 : history), decoder_(&default_decoder())
{
}

int BusMonitorModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: any valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int BusMonitorModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant BusMonitorModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const names[kColumnCount] = {"Time",   "Port",    "Dir",  "Source", "Identifier",
                                                    "Module", "Message", "Data", "Signals"};
    // A first click on a header sorts ascending, a second descending, a
    // third goes back to the order of arrival.
    if (role == Qt::InitialSortOrderRole && orientation == Qt::Horizontal)
        return int(Qt::AscendingOrder);
    return column_header(names, kColumnCount, section, orientation, role);
}

QVariant BusMonitorModel::data(const QModelIndex& index, int role) const
{
    // Only the display and sort roles are served, and rows past the end give nothing.
    if ((role != Qt::DisplayRole && role != SortRole) || !index.isValid() ||
        index.row() >= static_cast<int>(rows_.size()))
        return {};
    const BusMonitorFrame& row = rows_[static_cast<size_t>(index.row())];
    const can_frame& f = row.frame;
    // Sorting by text would put "10.000000" before "9.000000", so time, port and identifier sort
    // as numbers.
    if (role == SortRole) {
        switch (index.column()) {
        case kTime:
            return QVariant::fromValue<qulonglong>(f.time_us);
        case kPort:
            return static_cast<int>(row.port);
        case kIdentifier:
            // Standard identifiers before extended ones, each by value.
            return QVariant::fromValue<qulonglong>((uint64_t(f.ext != 0) << 32) | f.id);
        default:
            // The other columns sort by the text they show.
            return data(index, Qt::DisplayRole);
        }
    }
    switch (index.column()) {
    case kTime:
        return time_text(f.time_us);
    case kPort:
        return static_cast<int>(row.port);
    case kDirection:
        return row.sent ? QStringLiteral("Tx") : QStringLiteral("Rx");
    case kSource:
        return QString(bus_source_name(row.source));
    case kIdentifier:
        return id_text(f);
    case kModule:
        return QString::fromStdString(bus_decode_frame(f).module);
    case kMessage: {
        // A channel is appended to the message name ("MSG_INPUT_CHANNEL ch 3"); a frame without a
        // name falls back to the decoder's kind, or empty text.
        const BusFrameName name = bus_decode_frame(f);
        if (name.channel)
            return QString::fromStdString(name.message + " ch " + std::to_string(name.channel));
        if (name.message.empty()) {
            const bus_message* m = decoder_->find(f.id, f.ext != 0);
            return m ? QString::fromStdString(m->kind) : QString();
        }
        return QString::fromStdString(name.message);
    }
    case kData:
        return data_text(f);
    case kSignals:
        return signals_text(*decoder_, f);
    default:
        return {};
    }
}

bool BusMonitorModel::accepts(const BusMonitorFrame& frame) const
{
    return passes(filter_, frame);
}

void BusMonitorModel::count(const can_frame& frame, int64_t now_ms)
{
    // The second is advanced first, so a frame after its end closes it before being counted in the
    // next.
    advance(now_ms);
    ++second_frames_;
    second_bits_ += bus_frame_bits(frame);
}

void BusMonitorModel::advance(int64_t now_ms)
{
    // The first call only starts the first second.
    if (second_start_ms_ < 0) {
        second_start_ms_ = now_ms;
        return;
    }
    if (now_ms - second_start_ms_ < 1000)
        return;
    // A second with nothing after the counted one shows zero.
    const bool gap = now_ms - second_start_ms_ >= 2000;
    shown_frames_ = gap ? 0 : second_frames_;
    // The bits counted over one second as a share of BUS_BITRATE.
    shown_load_ = gap ? 0.0 : 100.0 * static_cast<double>(second_bits_) / BUS_BITRATE;
    second_frames_ = 0;
    second_bits_ = 0;
    second_start_ms_ += (now_ms - second_start_ms_) / 1000 * 1000;
}

size_t BusMonitorModel::add_frames(const std::vector<BusMonitorFrame>& batch, int64_t now_ms)
{
    if (batch.empty()) {
        // An empty batch still advances the second, so the figures fall to zero when the bus goes
        // quiet.
        advance(now_ms);
        return 0;
    }
    // Pointers into `batch`, valid only during this call.
    std::vector<const BusMonitorFrame*> passed;
    for (const BusMonitorFrame& frame : batch) {
        count(frame.frame, now_ms);
        // The history takes every frame, paused or filtered out, and is trimmed to the capacity.
        history_.push_back(frame);
        if (history_.size() > capacity_)
            history_.pop_front();
        // While paused the rows stay as they are; set_paused rebuilds them from the history.
        if (!paused_ && accepts(frame))
            passed.push_back(&frame);
    }
    if (passed.empty())
        return 0;
    // A batch that alone fills the ring, or an empty table, resets the model in one go instead of
    // row signals.
    if (passed.size() >= capacity_ || rows_.empty()) {
        // The old rows are all pushed out or there were none, so their count is what fell off the
        // top.
        const size_t dropped = rows_.size();
        beginResetModel();
        // Frames that would be trimmed anyway are skipped: capacity 1000 and 1500 passed starts at
        // 500.
        const size_t first = passed.size() > capacity_ ? passed.size() - capacity_ : 0;
        for (size_t i = first; i < passed.size(); ++i)
            rows_.push_back(*passed[i]);
        while (rows_.size() > capacity_)
            rows_.pop_front();
        endResetModel();
        return dropped;
    }
    // Rows 900 plus 200 passed with capacity 1000 remove the first 100 before inserting.
    const size_t over = rows_.size() + passed.size() > capacity_ ? rows_.size() + passed.size() - capacity_ : 0;
    if (over) {
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(over) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(over));
        endRemoveRows();
    }
    const int start = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), start, start + static_cast<int>(passed.size()) - 1);
    for (const BusMonitorFrame* frame : passed)
        rows_.push_back(*frame);
    endInsertRows();
    // The rows removed from the top, which drain uses to keep the same rows in view.
    return over;
}

void BusMonitorModel::rebuild_rows()
{
    beginResetModel();
    rows_.clear();
    // Refilled from the whole history, after a filter change or a pause.
    for (const BusMonitorFrame& frame : history_)
        if (accepts(frame))
            rows_.push_back(frame);
    endResetModel();
}

void BusMonitorModel::set_paused(bool paused)
{
    // An unchanged state costs no reset.
    if (paused == paused_)
        return;
    paused_ = paused;
    if (!paused_)
        rebuild_rows();  // what came in meanwhile
}

void BusMonitorModel::set_filter(const std::string& module, const std::string& message)
{
    // The source and identifier range stay; only module and message change.
    BusMonitorFilter f = filter_;
    f.module = module;
    f.message = message;
    set_filter(f);
}

void BusMonitorModel::set_filter(const BusMonitorFilter& filter)
{
    filter_ = filter;
    rebuild_rows();
}

void BusMonitorModel::clear()
{
    // The per-second counters are kept, so the figures run on.
    beginResetModel();
    history_.clear();
    rows_.clear();
    endResetModel();
}

bool BusMonitorModel::save_candump(const std::string& path, std::string& why) const
{
    // The rows the filter shows; save_history writes every frame held.
    return write_frames(path, rows_, why);
}

bool BusMonitorModel::save_history(const std::string& path, std::string& why) const
{
    return write_frames(path, history_, why);
}

// One row per identifier

BusIdentifierModel::BusIdentifierModel(QObject* parent) : QAbstractTableModel(parent), decoder_(&default_decoder())
{
}

int BusIdentifierModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int BusIdentifierModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant BusIdentifierModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const names[kColumnCount] = {"Identifier", "Source",    "Message", "Count",
                                                    "Cycle ms",   "Jitter ms", "Data",    "Signals"};
    return column_header(names, kColumnCount, section, orientation, role);
}

double BusIdentifierModel::jitter_ms(const Entry& e)
{
    // The sample standard deviation of the intervals: count frames give count - 1 intervals, so it
    // needs three frames. Frames at 0, 10 and 30 ms give intervals 10 and 20, mean 15, m2 50 and
    // jitter sqrt(50) ≈ 7.07.
    return e.count > 2 ? std::sqrt(e.m2 / double(e.count - 2)) : 0.0;
}

QVariant BusIdentifierModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const Entry& e = *rows_[static_cast<size_t>(index.row())];
    const can_frame& f = e.last.frame;
    // A highlight is given only in the Data column and only within HIGHLIGHT_MS of the change;
    // now_ms_ is moved on by add_frames and fade.
    if (role == ChangedRole)
        return index.column() == kData && e.changed_at_ms >= 0 && now_ms_ - e.changed_at_ms < HIGHLIGHT_MS
                   ? QVariant(unsigned(e.changed))
                   : QVariant(0u);
    // Identifier, count, cycle and jitter sort as numbers; other columns fall through to their
    // text.
    if (role == SortRole) {
        switch (index.column()) {
        case kIdentifier: return QVariant::fromValue<qulonglong>((qulonglong(f.ext) << 32) | f.id);
        case kCount: return QVariant::fromValue<qulonglong>(e.count);
        case kCycle: return cycle_ms(e);
        case kJitter: return jitter_ms(e);
        default: break;
        }
        role = Qt::DisplayRole;
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case kIdentifier:
        return id_text(f);
    case kSource:
        return QString(bus_source_name(e.last.source));
    case kName: {
        const bus_message* m = decoder_->find(f.id, f.ext != 0);
        return m ? QString::fromStdString(m->name) : QStringLiteral("unknown");
    }
    case kCount:
        return QVariant::fromValue<qulonglong>(e.count);
    case kCycle:
        // A cycle needs two frames and a jitter three; before that the cells stay empty.
        return e.count > 1 ? QString::number(cycle_ms(e), 'f', 1) : QString();
    case kJitter:
        return e.count > 2 ? QString::number(jitter_ms(e), 'f', 2) : QString();
    case kData:
        return data_text(f);
    case kSignals:
        return signals_text(*decoder_, f);
    default:
        return {};
    }
}

bool BusIdentifierModel::accepts(const Entry& e) const
{
    return passes(filter_, e.last);
}

void BusIdentifierModel::add_frames(const std::vector<BusMonitorFrame>& batch, int64_t now_ms)
{
    now_ms_ = now_ms;
    bool added = false;
    for (const BusMonitorFrame& frame : batch) {
        const can_frame& f = frame.frame;
        // Port in bits 40 on, the extended flag in bit 32: the same identifier on two ports makes
        // two rows.
        const uint64_t key = (uint64_t(frame.port) << 40) | (uint64_t(f.ext) << 32) | f.id;
        // A new key gets a default entry, filled below from its first frame.
        auto [it, fresh] = entries_.try_emplace(key);
        Entry& e = it->second;
        if (fresh) {
            // The first frame has no interval yet, only its time.
            e.first_us = f.time_us;
            added = true;
        } else {
            // Welford's running mean and variance of the intervals.
            const double interval = double(int64_t(f.time_us) - int64_t(e.last.frame.time_us)) / 1000.0;
            const uint64_t n = e.count;  // intervals so far + 1
            const double delta = interval - e.mean_ms;
            e.mean_ms += delta / double(n);
            e.m2 += delta * (interval - e.mean_ms);
            // A byte counts as changed when it is within the new length and either differs or lay
            // past the old length; bytes a shorter frame drops set no bit.
            uint8_t changed = 0;
            for (uint8_t i = 0; i < 8; ++i)
                if (i < f.len && (i >= e.last.frame.len || f.data[i] != e.last.frame.data[i]))
                    changed = uint8_t(changed | (1u << i));
            // A repeat of the same bytes keeps the last mask and its time, so it does not restart
            // the highlight.
            if (changed) {
                e.changed = changed;
                e.changed_at_ms = now_ms;
            }
        }
        ++e.count;
        e.last = frame;
    }
    // A new identifier needs a row, so the rows are rebuilt; otherwise only Count through Signals
    // are told to refresh.
    if (added) {
        rebuild_rows();
    } else if (!rows_.empty()) {
        emit dataChanged(index(0, kCount), index(int(rows_.size()) - 1, kSignals));
    }
}

void BusIdentifierModel::fade(int64_t now_ms)
{
    now_ms_ = now_ms;
    // Asks the Data column again for ChangedRole, so highlights past HIGHLIGHT_MS fade with no
    // frame arriving.
    if (!rows_.empty())
        emit dataChanged(index(0, kData), index(int(rows_.size()) - 1, kData), {ChangedRole});
}

void BusIdentifierModel::rebuild_rows()
{
    beginResetModel();
    rows_.clear();
    // Rows in the map's order; the proxy does the sorting.
    for (auto& [key, e] : entries_)
        if (accepts(e))
            rows_.push_back(&e);
    endResetModel();
}

void BusIdentifierModel::set_filter(const BusMonitorFilter& filter)
{
    filter_ = filter;
    rebuild_rows();
}

void BusIdentifierModel::clear()
{
    beginResetModel();
    entries_.clear();
    rows_.clear();
    endResetModel();
}

// The dock

// Asks where to save a log: a bare name gets the suffix of the chosen kind
// (".log" for candump text, ".pcap" for a capture), as Save Screen gives
// one ".bmp".
static QString ask_log_name(QWidget* parent, const QString& title)
{
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QObject::tr("candump logs (*.log)"), QObject::tr("pcap captures (*.pcap)")});
    dialog.setDefaultSuffix("log");
    // The dialog is local, so this connection ends with it.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(filter.contains("pcap") ? "pcap" : "log");
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

BusMonitorDock::BusMonitorDock(QWidget* parent) : QDockWidget(tr("Bus monitor"), parent)
{
    setObjectName("busMonitorDock");
    // Both models decode with the dock's own decoder_, so set_description changes both at once.
    model_ = new BusMonitorModel(HISTORY, this);
    model_->set_decoder(&decoder_);
    ids_ = new BusIdentifierModel(this);
    ids_->set_decoder(&decoder_);
    // The milliseconds since start are the models' clock for rates, highlights and seconds.
    clock_ = new QElapsedTimer;
    clock_->start();

    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);
    auto* bar = new QHBoxLayout;
    pause_button_ = new QPushButton(tr("Pause"), body);
    pause_button_->setObjectName("busPause");
    pause_button_->setCheckable(true);
    follow_button_ = new QPushButton(tr("Follow"), body);
    follow_button_->setObjectName("busFollow");
    follow_button_->setCheckable(true);
    follow_button_->setChecked(true);
    follow_button_->setToolTip(tr("Keep the newest frame in view; off, the view stays where you scrolled"));
    auto* clear_button = new QPushButton(tr("Clear"), body);
    auto* save_button = new QPushButton(tr("Save..."), body);
    save_button->setObjectName("busSave");
    log_button_ = new QPushButton(tr("Log to file..."), body);
    log_button_->setObjectName("busLog");
    log_button_->setToolTip(tr("Records every frame from now on, as a candump log or (*.pcap) a pcap capture"));
    bar->addWidget(pause_button_);
    bar->addWidget(follow_button_);
    bar->addWidget(clear_button);
    bar->addWidget(save_button);
    bar->addWidget(log_button_);
    bar->addStretch(1);
    layout->addLayout(bar);

    filters_row_ = new QWidget(body);
    auto* filters = new QHBoxLayout(filters_row_);
    filters->setContentsMargins(0, 0, 0, 0);
    module_box_ = new QComboBox(body);
    module_box_->setObjectName("busModuleFilter");
    // The item data carry the filter's values: an empty string is any module or message, -1 any
    // source.
    module_box_->addItem(tr("All modules"), QString());
    for (int i = 1; i <= 4; ++i)
        module_box_->addItem(QString("SENB%1").arg(i), QString("SENB%1").arg(i));
    for (int i = 1; i <= 8; ++i)
        module_box_->addItem(QString("PWRB%1").arg(i), QString("PWRB%1").arg(i));
    message_box_ = new QComboBox(body);
    message_box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    message_box_->setMinimumContentsLength(14);
    message_box_->setObjectName("busMessageFilter");
    message_box_->addItem(tr("All messages"), QString());
    for (const char* name : {"MSG_INPUT_CHANNEL", "MSG_OUTPUT_STATUS", "MSG_OUTPUT_CODES", "MSG_OUTPUT_COMMAND"})
        message_box_->addItem(name, QString(name));
    source_box_ = new QComboBox(body);
    source_box_->setObjectName("busSourceFilter");
    source_box_->addItem(tr("All sources"), -1);
    for (BusSource s : {BusSource::unit, BusSource::module, BusSource::client, BusSource::scenario})
        source_box_->addItem(bus_source_name(s), int(s));
    id_range_ = new QLineEdit(body);
    id_range_->setObjectName("busIdRange");
    id_range_->setPlaceholderText(tr("IDs, e.g. 18FF0000-18FFFFFF"));
    id_range_->setClearButtonEnabled(true);
    filters->addWidget(module_box_);
    filters->addWidget(message_box_);
    filters->addWidget(source_box_);
    filters->addWidget(id_range_, 1);
    layout->addWidget(filters_row_);

    table_ = new FramesTable(body);
    table_->setObjectName("busTrace");
    trace_sorted_ = new QSortFilterProxyModel(this);
    trace_sorted_->setSourceModel(model_);
    trace_sorted_->setSortRole(BusMonitorModel::SortRole);
    table_->setModel(trace_sorted_);
    // Clearable, a third click on a header removes the sort; the -1 indicator starts with none.
    table_->horizontalHeader()->setSortIndicatorClearable(true);
    table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table_->setSortingEnabled(true);  // by the indicator: none, the order of arrival
    table_->verticalHeader()->setVisible(false);
    // Fixed row heights and column widths keep a full bus from relaying out
    // the table on every batch.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows one font line plus 4 pixels tall.
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Sample texts of each column's widest value; Signals is left to stretch.
    fit_columns(table_, {{BusMonitorModel::kTime, "86399.999999"},
                         {BusMonitorModel::kPort, "0"},
                         {BusMonitorModel::kDirection, "Tx"},
                         {BusMonitorModel::kSource, "network client"},
                         {BusMonitorModel::kIdentifier, "18FF0380"},
                         {BusMonitorModel::kModule, "PWRB8"},
                         {BusMonitorModel::kMessage, "MSG_INPUT_CHANNEL ch 10"},
                         {BusMonitorModel::kData, "00 00 00 00 00 00 00 00"}});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);

    id_table_ = new QTableView(body);
    id_table_->setObjectName("busIdentifiers");
    ids_sorted_ = new QSortFilterProxyModel(this);
    ids_sorted_->setSourceModel(ids_);
    ids_sorted_->setSortRole(BusIdentifierModel::SortRole);
    id_table_->setModel(ids_sorted_);
    id_table_->setSortingEnabled(true);
    id_table_->sortByColumn(BusIdentifierModel::kIdentifier, Qt::AscendingOrder);
    id_table_->verticalHeader()->setVisible(false);
    id_table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    id_table_->verticalHeader()->setDefaultSectionSize(id_table_->fontMetrics().height() + 4);
    id_table_->horizontalHeader()->setStretchLastSection(true);
    fit_columns(id_table_, {{BusIdentifierModel::kIdentifier, "18FF0380"},
                            {BusIdentifierModel::kSource, "network client"},
                            {BusIdentifierModel::kName, "MSG_OUTPUT_COMMAND"},
                            {BusIdentifierModel::kCount, "1000000"},
                            {BusIdentifierModel::kCycle, "1000.0"},
                            {BusIdentifierModel::kJitter, "100.00"},
                            {BusIdentifierModel::kData, "00 00 00 00 00 00 00 00"}});
    // Only the Data column paints changed bytes.
    id_table_->setItemDelegateForColumn(BusIdentifierModel::kData, new ChangedBytesDelegate(id_table_));
    id_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One selection, as the details pane shows a single entry.
    id_table_->setSelectionMode(QAbstractItemView::SingleSelection);

    views_ = new QTabWidget(body);
    views_->setObjectName("busViews");
    views_->addTab(table_, tr("Trace"));
    views_->addTab(id_table_, tr("By identifier"));
    details_ = new DetailsPane(body, [this] { update_details(); });
    details_->setLineWrapMode(QPlainTextEdit::NoWrap);
    details_->setObjectName("busDetails");
    details_->setReadOnly(true);
    details_->setPlaceholderText(tr("Select a frame to see its signals"));
    // The pane keeps at most 64 lines.
    details_->setMaximumBlockCount(64);
    details_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    details_->setMinimumHeight(0);
    split_ = new SizedSplitter(Qt::Vertical, body);
    split_->addWidget(views_);
    split_->addWidget(details_);
    split_->setStretchFactor(0, 4);
    split_->setStretchFactor(1, 1);
    // The views cannot be collapsed away by the splitter handle.
    split_->setCollapsible(0, false);
    layout->addWidget(split_, 1);
    // The figures beside the views' tabs: no row of their own, so the dock
    // fits a small screen; a narrow dock cuts them (the tooltip has them whole).
    figures_ = new FiguresLabel(views_);
    figures_->setObjectName("busFigures");
    figures_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Wide enough for a sample of the longest figures text, plus 8 pixels.
    figures_->setMinimumWidth(views_->fontMetrics().horizontalAdvance("1908 frames/s  load 100.0 %") + 8);
    views_->setCornerWidget(figures_, Qt::TopRightCorner);
    setWidget(body);
    // At first the whole trace width without Signals and two rows.
    set_table_size(QSize(full_table_width(), table_height(2)));
    update_figures();

    connect(pause_button_, &QPushButton::toggled, this, [this](bool on) {
        // Pausing freezes only the trace rows: the queue is still drained, the history,
        // identifiers and log still filled.
        model_->set_paused(on);
        pause_button_->setText(on ? tr("Paused") : tr("Pause"));
        update_figures();
    });
    connect(follow_button_, &QPushButton::toggled, this, [this](bool on) {
        if (on)
            show_newest();
    });
    // Scrolling up from the bottom stops following, as terminals do.
    connect(table_->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) {
        QScrollBar* scroll = table_->verticalScrollBar();
        if (scroll->sliderPosition() < scroll->maximum())
            follow_button_->setChecked(false);
    });
    connect(clear_button, &QPushButton::clicked, this, [this] {
        // Both models are emptied and the details cleared with them.
        model_->clear();
        ids_->clear();
        update_details();
    });
    connect(module_box_, &QComboBox::currentIndexChanged, this, &BusMonitorDock::apply_filter);
    connect(message_box_, &QComboBox::currentIndexChanged, this, &BusMonitorDock::apply_filter);
    connect(source_box_, &QComboBox::currentIndexChanged, this, &BusMonitorDock::apply_filter);
    // The range applies when editing ends (Enter or focus leaving), not on every key.
    connect(id_range_, &QLineEdit::editingFinished, this, &BusMonitorDock::apply_filter);
    connect(save_button, &QPushButton::clicked, this, [this] {
        // With a filter the shown rows are saved, without one the whole history, frames received
        // while paused included.
        const bool filtered = model_->filter().active();
        const QString what = filtered ? tr("Save the %1 frames the filter shows").arg(model_->rowCount())
                                      : tr("Save all %1 frames held").arg(model_->history_size());
        const QString path = ask_log_name(this, what);
        if (path.isEmpty())
            return;
        std::string why;
        const bool ok = filtered ? model_->save_candump(path.toStdString(), why)
                                 : model_->save_history(path.toStdString(), why);
        if (!ok)
            QMessageBox::warning(this, what, QString::fromStdString(why));
    });
    connect(log_button_, &QPushButton::clicked, this, [this] {
        std::string why;
        // The same button stops an open log.
        if (log_) {
            if (!stop_log(why))
                QMessageBox::warning(this, tr("Log to file"), QString::fromStdString(why));
            return;
        }
        const QString path = ask_log_name(this, tr("Log every frame to"));
        if (!path.isEmpty() && !start_log(path.toStdString(), why))
            QMessageBox::warning(this, tr("Log to file"), QString::fromStdString(why));
    });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { update_details(); });
    connect(id_table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { update_details(); });
    connect(views_, &QTabWidget::currentChanged, this, [this] { update_details(); });
    auto* copy = new QShortcut(QKeySequence::Copy, table_);
    // Copy applies only while the trace has focus.
    copy->setContext(Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, [this] { QApplication::clipboard()->setText(selected_candump()); });

    timer_ = new QTimer(this);
    timer_->setInterval(DRAIN_MS);
    connect(timer_, &QTimer::timeout, this, &BusMonitorDock::drain);
    timer_->start();
}

BusMonitorDock::~BusMonitorDock()
{
    std::string why;
    // The log is closed on destruction and its error dropped.
    stop_log(why);
    delete clock_;
}

void BusMonitorDock::set_description(const installation::description& d)
{
    // Replaced in place, so the models' pointers stay valid.
    decoder_ = BusDecoder(d);
    update_details();
}

void BusMonitorDock::show_view(int view)
{
    views_->setCurrentIndex(view);
}

bool BusMonitorDock::following() const
{
    return follow_button_->isChecked();
}

void BusMonitorDock::set_following(bool follow)
{
    follow_button_->setChecked(follow);
}

void BusMonitorDock::apply_filter()
{
    BusMonitorFilter f;
    f.module = module_box_->currentData().toString().toStdString();
    f.message = message_box_->currentData().toString().toStdString();
    f.source = source_box_->currentData().toInt();
    std::string why;
    // A bad range marks the field red with its reason as tooltip and keeps the filters in force.
    if (!parse_id_range(id_range_->text().toStdString(), f.id_low, f.id_high, why)) {
        id_range_->setToolTip(QString::fromStdString(why));
        id_range_->setStyleSheet("QLineEdit { background: #ffd0d0; }");
        return;
    }
    id_range_->setToolTip(tr("An identifier or a range, in hex: 421, 18FF0000-18FFFFFF"));
    id_range_->setStyleSheet(QString());
    model_->set_filter(f);
    ids_->set_filter(f);
    update_details();
}

void BusMonitorDock::drain()
{
    // Takes every frame pushed since the last drain.
    queue_.take(batch_);
    const int64_t now = clock_->elapsed();
    // Every frame is logged before the models see it, filtered or paused.
    write_log(batch_);
    QScrollBar* bar = table_->verticalScrollBar();
    // The scroll position before new rows arrive.
    const int was = bar->value();
    const size_t dropped = model_->add_frames(batch_, now);
    // With nothing new, the identifier view still fades its highlights.
    if (!batch_.empty())
        ids_->add_frames(batch_, now);
    else
        ids_->fade(now);
    // The table scrolls per item by default, so subtracting the dropped rows from the value keeps
    // unsorted rows in view; sorted, positions do not map.
    if (!model_->paused() && !batch_.empty()) {
        if (following())
            show_newest();
        else if (dropped && trace_sorted_->sortColumn() < 0)
            // The rows above went out of the ring: the ones in view stay in view.
            bar->setValue(std::max(0, was - int(dropped)));
    }
    // The hub's load comes from its busy bits over at least 1000 ms of its own time: 125000 bits
    // over a span able to carry 250000 shows 50 %.
    if (figures_source_) {
        figures_now_ = figures_source_();
        if (figures_then_wall_ < 0) {
            figures_then_ = figures_now_;
            figures_then_wall_ = now;
        } else if (figures_now_.now_ms >= figures_then_.now_ms + 1000) {
            const double bits = double(figures_now_.busy_bits - figures_then_.busy_bits);
            const double span = double(figures_now_.now_ms - figures_then_.now_ms) * (BUS_BITRATE / 1000.0);
            hub_load_ = 100.0 * bits / span;
            figures_then_ = figures_now_;
            figures_then_wall_ = now;
        }
    }
    update_figures();
}

bool BusMonitorDock::start_log(const std::string& path, std::string& why)
{
    // An earlier log is closed first and its error set aside.
    stop_log(why);
    why.clear();
    std::string reason;
    std::FILE* file = create_output_file(path, reason);
    if (!file) {
        why = path + ": cannot write: " + reason;
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(log_lock_);
        log_ = file;
        // The same suffix rule as write_frames.
        log_pcap_ = path.size() > 5 && path.compare(path.size() - 5, 5, ".pcap") == 0;
        log_failed_ = false;
        logged_.store(0, std::memory_order_relaxed);
        if (log_pcap_) {
            const std::string header = pcap_file_header();
            // A failed header is remembered and reported when the log stops.
            log_failed_ = std::fwrite(header.data(), 1, header.size(), log_) != header.size();
        }
    }
    log_button_->setText(tr("Stop log"));
    log_button_->setToolTip(QString::fromStdString("Logging every frame to " + path));
    return true;
}

bool BusMonitorDock::stop_log(std::string& why)
{
    bool ok = true;
    {
        std::lock_guard<std::mutex> hold(log_lock_);
        if (!log_)
            return true;
        // Fails if closing fails or any write failed since the log began.
        ok = std::fclose(log_) == 0 && !log_failed_;
        log_ = nullptr;
    }
    if (log_button_) {
        log_button_->setText(tr("Log to file..."));
        log_button_->setToolTip(tr("Records every frame from now on, as a candump log or (*.pcap) a pcap capture"));
    }
    if (!ok)
        why = "the log could not be written completely";
    return ok;
}

void BusMonitorDock::log_frame(const BusMonitorFrame& frame)
{
    // The lock guards log_, log_text_ and log_failed_ against start_log and stop_log.
    std::lock_guard<std::mutex> hold(log_lock_);
    if (!log_)
        return;
    log_text_.clear();
    if (log_pcap_) {
        pcap_append_record(log_text_, frame.frame.time_us, frame.port, frame.frame);
    } else {
        can_append_candump_line(log_text_, frame.frame.time_us, iface_of(frame.port), frame.frame);
        log_text_ += '\n';
    }
    if (std::fwrite(log_text_.data(), 1, log_text_.size(), log_) != log_text_.size())
        log_failed_ = true;
    // Counted even when its write failed.
    logged_.fetch_add(1, std::memory_order_relaxed);
}

// Every frame of the batch, filter or not, paused or not, unless the log
// reads the bus's record.
void BusMonitorDock::write_log(const std::vector<BusMonitorFrame>& batch)
{
    if (log_from_bus_)
        return;
    for (const BusMonitorFrame& row : batch)
        log_frame(row);
}

QString BusMonitorDock::selected_candump() const
{
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    // Sorted by view row, so the clipboard follows the shown order, not the order of selection.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::string text;
    for (const QModelIndex& index : rows) {
        // The view row goes through the sort proxy to the model's row.
        const BusMonitorFrame& row = shown_frame(index.row());
        can_append_candump_line(text, row.frame.time_us, iface_of(row.port), row.frame);
        text += '\n';
    }
    return QString::fromStdString(text);
}

void BusMonitorDock::show_newest()
{
    // Unsorted, the newest row is the last; sorted, its source row is mapped to wherever it
    // stands.
    if (trace_sorted_->sortColumn() < 0) {
        table_->scrollToBottom();
    } else if (model_->rowCount() > 0) {
        // Sorted, the newest frame is wherever its value puts it.
        table_->scrollTo(trace_sorted_->mapFromSource(model_->index(model_->rowCount() - 1, 0)));
    }
}

const BusMonitorFrame& BusMonitorDock::shown_frame(int row) const
{
    return model_->row(size_t(trace_sorted_->mapToSource(trace_sorted_->index(row, 0)).row()));
}

QString BusMonitorDock::details_text() const
{
    return details_->toPlainText();
}

void BusMonitorDock::update_details()
{
    const BusMonitorFrame* frame = nullptr;
    uint64_t count = 0;
    double cycle = 0, jitter = 0;
    // Tab 0 is the trace; otherwise the identifier view.
    if (views_->currentIndex() == 0) {
        const QModelIndexList rows = table_->selectionModel()->selectedRows();
        // The last selected row, if it still exists after rows left the ring.
        if (!rows.isEmpty() && rows.last().row() < model_->rowCount())
            frame = &shown_frame(rows.last().row());
    } else {
        const QModelIndexList rows = id_table_->selectionModel()->selectedRows();
        if (!rows.isEmpty()) {
            // The first selected row, mapped through the proxy to its entry.
            const QModelIndex source = ids_sorted_->mapToSource(rows.first());
            if (source.isValid() && source.row() < ids_->rowCount()) {
                const BusIdentifierModel::Entry& e = ids_->entry(size_t(source.row()));
                frame = &e.last;
                count = e.count;
                cycle = BusIdentifierModel::cycle_ms(e);
                jitter = BusIdentifierModel::jitter_ms(e);
            }
        }
    }
    if (!frame) {
        details_->clear();
        return;
    }
    const can_frame& f = frame->frame;
    const bus_decoded d = decoder_.decode(f);
    // As many characters as a line of the pane holds.
    const int chars = (details_->viewport()->width() - 2 * int(details_->document()->documentMargin())) /
                      std::max(1, details_->fontMetrics().horizontalAdvance('0'));
    const QString when = QString("%1  %2  can%3 %4 %5")
                             .arg(time_text(f.time_us), id_text(f))
                             .arg(frame->port)
                             .arg(frame->sent ? "Tx" : "Rx", bus_source_name(frame->source));
    QString text;
    if (!d.message) {
        text = when + "  " + data_text(f) + "\nunknown identifier";
    } else if (chars >= 60) {
        text = when + "  " + data_text(f) + "\n" +
               QString::fromStdString(d.message->name + "  " + d.message->kind + "  " + d.message->sender + " -> " +
                                      d.message->receiver);
    } else {
        // A narrow pane beside the trace: the same in shorter lines.
        text = when + "\n" + QString::fromStdString(d.message->name + "  " + d.message->kind) + "\n" +
               QString::fromStdString(d.message->sender + " -> " + d.message->receiver + "  ") + data_text(f);
    }
    // Only the identifier view sets a count, so only it shows rate and jitter.
    if (count)
        text += QString("\n%1 frames, every %2 ms, jitter %3 ms").arg(count).arg(cycle, 0, 'f', 1).arg(jitter, 0, 'f', 2);
    text += '\n';
    // The signals in as many columns as the pane's width holds, down then
    // across, each column as wide as its longest name, value and label.
    size_t name = 0, value = 0, label = 0;
    for (const bus_signal_value& v : d.values) {
        name = std::max(name, v.signal->name.size());
        value = std::max(value, v.text.size());
        label = std::max(label, v.signal->label.size());
    }
    const int entry = int(name + 1 + value + 1 + label), gap = 3, indent = 2;
    const int n = int(d.values.size());
    const int columns = std::clamp((chars - indent + gap) / (entry + gap), 1, std::max(1, n));
    const int lines = (n + columns - 1) / columns;
    for (int line = 0; line < lines; ++line) {
        QString row(indent, ' ');
        for (int c = 0; c < columns; ++c) {
            const int i = c * lines + line;
            if (i >= n)
                break;
            const bus_signal_value& v = d.values[size_t(i)];
            row += QString::asprintf("%-*s %-*s %-*s%*s", int(name), v.signal->name.c_str(), int(value),
                                     v.text.c_str(), int(label), v.signal->label.c_str(), gap, "");
        }
        // Trailing blanks of the last entry's padding are dropped.
        while (row.endsWith(' '))
            row.chop(1);
        text += row + '\n';
    }
    if (!d.note.empty())
        text += QString::fromStdString("  (" + d.note + ")\n");
    text.chop(1);  // no empty line at the end
    // Set only on a change, so a refresh every drain keeps the pane's scroll and selection.
    if (text != details_->toPlainText())
        details_->setPlainText(text);
    make_room_for_details(int(text.count('\n')) + 1);
}

void BusMonitorDock::set_details_beside(bool beside)
{
    // Beside the views the details are as tall as they are, so the selected
    // frame's signals show whole and the trace keeps its rows in a short
    // dock; the details keep their width and the views take the rest.
    const int side = details_->fontMetrics().horizontalAdvance('0') * DETAILS_BESIDE_CHARS + 24;
    const Qt::Orientation want = beside ? Qt::Horizontal : Qt::Vertical;
    const QSize room = split_->minimumSize();
    // Sizes change only when the orientation does, so sizes the user set survive.
    if (split_->orientation() != want) {
        split_->setOrientation(want);
        split_->setStretchFactor(1, beside ? 0 : 1);
        details_->setMinimumWidth(beside ? side : 0);
        if (beside)
            split_->setSizes({std::max(1, room.width() - side), side});
        else
            split_->setSizes({room.height() * 4 / 5, room.height() / 5});
    }
    // The views' tabs keep their room beside the figures (cut, the tooltip
    // has them whole).
    const int figures = figures_->fontMetrics().horizontalAdvance("1908 frames/s  load 100.0 %") + 8;
    // What is left of the width after the details and the tab bar, less 16 pixels, never below 0.
    const int beside_tabs = std::max(0, room.width() - side - views_->tabBar()->sizeHint().width() - 16);
    figures_->setMinimumWidth(beside ? std::min(figures, beside_tabs) : figures);
    figures_->setMaximumWidth(beside ? beside_tabs : QWIDGETSIZE_MAX);
}

void BusMonitorDock::make_room_for_details(int lines)
{
    // Below the views: room for every line, taken from the trace down to its
    // header and two rows; never less than the user gave the pane.
    const QList<int> sizes = split_->sizes();
    // Only below the views, with two panes and some room.
    if (split_->orientation() != Qt::Vertical || sizes.size() != 2 || sizes[0] + sizes[1] <= 0)
        return;
    const int needed = lines * details_->fontMetrics().lineSpacing() + 2 * details_->frameWidth() +
                       2 * int(details_->document()->documentMargin()) + 4;
    const int trace_least = views_height(2);
    const int total = sizes[0] + sizes[1];
    // Total 300, trace_least 120 and needed 250 give 180; the pane only grows.
    const int want = std::min(needed, total - trace_least);
    if (want > sizes[1])
        split_->setSizes({total - want, want});
}

int BusMonitorDock::views_height(int rows) const
{
    // Tab bar, header, the rows, the horizontal scroll bar and the frame.
    return views_->tabBar()->sizeHint().height() + table_->horizontalHeader()->sizeHint().height() +
           rows * table_->verticalHeader()->defaultSectionSize() + table_->horizontalScrollBar()->sizeHint().height() +
           2 * table_->frameWidth();
}

int BusMonitorDock::table_height(int rows) const
{
    return filters_row_->sizeHint().height() + 2 * widget()->layout()->spacing() + views_height(rows);
}

int BusMonitorDock::full_table_width() const
{
    int width = 0;
    // Every column up to Data; Signals stretches into what is left.
    for (int c = 0; c <= BusMonitorModel::kData; ++c)
        width += table_->columnWidth(c);
    return width + 2 * table_->frameWidth() + table_->verticalScrollBar()->sizeHint().width();
}

void BusMonitorDock::set_table_size(QSize size)
{
    // The views and the details share the room the window gives the table,
    // less the filters' row, so the dock is no taller than it was with the
    // table alone.
    const int rows = filters_row_->sizeHint().height() + 2 * widget()->layout()->spacing();
    // The splitter is given at least 48 pixels however small the room.
    split_->setMinimumSize(size.width(), std::max(48, size.height() - rows));
    // At once, not at the next event loop: the window measures itself now.
    widget()->layout()->activate();
    widget()->updateGeometry();
}

void BusMonitorDock::update_figures()
{
    QString text;
    if (model_->paused())
        text = tr("Paused  ");
    // The hub's load once drain measured one, else the model's own count of the frames it saw.
    const double load = hub_load_ >= 0 ? hub_load_ : model_->bus_load_percent();
    text += tr("%1 frames/s  load %2 %").arg(model_->frames_per_second()).arg(load, 0, 'f', 1);
    if (figures_source_)
        text += tr("  backlog %1  refused %2").arg(figures_now_.backlog).arg(figures_now_.refused);
    text += tr("  %1 frames held").arg(model_->history_size());
    if (queue_.dropped())
        text += tr("  %1 not shown (window behind)").arg(queue_.dropped());
    if (log_)  // set and cleared on this thread alone
        text += tr("  logging: %1 frames").arg(logged_.load(std::memory_order_relaxed));
    figures_->setText(text);
    figures_->setToolTip(text);
    // Counts and cycles change with every batch, so the identifier view's details are refreshed
    // here.
    if (views_ && views_->currentIndex() == 1)
        update_details();
}

}  // namespace norvane
