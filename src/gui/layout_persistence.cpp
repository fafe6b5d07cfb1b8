#include "gui/layout_persistence.h"

#include <QAbstractItemModel>
#include <QTableView>
#include <QVariant>
#include <QWidget>
#include <algorithm>

#include "gui/dialog_support.h"
#include "platform/registry_hive.h"
#include "program/settings.h"
#include "support/text.h"

namespace varnolt {

namespace {

constexpr RegistryRoot kRoot = RegistryRoot::CurrentUser;

std::string WindowKey(const std::string& windowName) {
    return SettingsKey() + "\\" + windowName;
}

void SaveGrid(const StoredGrid& stored, const std::string& windowKey) {
    // A grid without a name has no key of its own; writing it would land in the window's key.
    QTableView* grid = stored.grid;
    const std::string& gridName = stored.name;
    if (grid == nullptr || gridName.empty()) return;
    const QAbstractItemModel* model = grid->model();
    if (model == nullptr) return;
    const int columns = model->columnCount();
    // A grid of no table (the filter's conditions) has no layout of fields to keep.
    bool fields = false;
    for (int column = 0; column < columns; ++column) {
        fields = fields ||
                 !model->headerData(column, Qt::Horizontal, kFieldNameRole).toString().isEmpty();
    }
    if (!fields) return;
    const std::string key = windowKey + "\\" + gridName;
    WriteRegistryValue(kRoot, key, "RowLines", std::int32_t{grid->property("rowLines").toInt()});

    for (int column = 0; column < columns; ++column) {
        const QString field = model->headerData(column, Qt::Horizontal, kFieldNameRole).toString();
        if (field.isEmpty()) continue;
        const bool hidden = grid->isColumnHidden(column);
        const std::string value = field.toStdString() + "," +
                                  std::to_string(grid->columnWidth(column)) + "," +
                                  (hidden ? "0" : "1");
        try {
            WriteRegistryValue(kRoot, key, std::to_string(column), std::string_view(value));
        } catch (const RegistryError&) {
            // One column that cannot be written does not cost the others.
        }
    }
}

}  // namespace

void SaveWindowLayout(QWidget* window, const std::string& windowName,
                      const std::vector<StoredGrid>& grids) {
    // Without a name the values would land in the settings key itself.
    if (window == nullptr || windowName.empty()) return;
    const std::string key = WindowKey(windowName);
    // Position of the frame, size of the client area: what move() and resize() take back.
    WriteRegistryValue(kRoot, key, "Top", std::int32_t{window->y()});
    WriteRegistryValue(kRoot, key, "Left", std::int32_t{window->x()});
    WriteRegistryValue(kRoot, key, "Width", std::int32_t{window->width()});
    WriteRegistryValue(kRoot, key, "Height", std::int32_t{window->height()});
    for (const StoredGrid& grid : grids) SaveGrid(grid, key);
}

bool RestoreWindowLayout(QWidget* window, const std::string& windowName) {
    if (window == nullptr || windowName.empty()) return false;
    const std::string key = WindowKey(windowName);
    // One read of the hive for the four values.
    const RegistrySnapshot hive(kRoot);
    if (!hive.KeyExists(key)) return false;

    const auto stored = [&key, &hive](const char* name, int& target) {
        if (!hive.ValueExists(key, name)) return false;
        // The bits of the stored number: a left edge of -8 is stored as 0xFFFFFFF8.
        target = VariantToInt32(hive.Read(key, name));
        return true;
    };
    QPoint position = window->pos();
    QSize size = window->size();
    int number = 0;
    bool moved = false;
    bool resized = false;
    if (stored("Top", number)) {
        position.setY(number);
        moved = true;
    }
    if (stored("Left", number)) {
        position.setX(number);
        moved = true;
    }
    if (stored("Width", number)) {
        size.setWidth(number);
        resized = true;
    }
    if (stored("Height", number)) {
        size.setHeight(number);
        resized = true;
    }
    if (moved) window->move(position);
    if (resized) window->resize(size);
    return true;
}

int RestoreGridLayout(const StoredGrid& stored, const std::string& windowName, int firstColumn) {
    QTableView* grid = stored.grid;
    if (grid == nullptr || grid->model() == nullptr || windowName.empty() || stored.name.empty())
        return -1;
    const std::string key = WindowKey(windowName) + "\\" + stored.name;
    const QAbstractItemModel* model = grid->model();
    int rowLines = -1;
    try {
        const RegistrySnapshot hive(kRoot);
        if (!hive.KeyExists(key)) return -1;
        for (int column = std::max(firstColumn, 0); column < model->columnCount(); ++column) {
            const std::string name = std::to_string(column);
            if (!hive.ValueExists(key, name)) continue;
            // "FIELD,width,1|0"; a width for another field or out of sense is ignored.
            const std::string value = VariantToText(hive.Read(key, name));
            const std::size_t first = value.find(',');
            const std::size_t second =
                value.find(',', first == std::string::npos ? first : first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            const QString field = QString::fromStdString(value.substr(0, first));
            if (field != model->headerData(column, Qt::Horizontal, kFieldNameRole).toString())
                continue;
            bool number = false;
            const int width =
                QString::fromStdString(value.substr(first + 1, second - first - 1)).toInt(&number);
            if (number && width >= 10 && width <= 5000) grid->setColumnWidth(column, width);
        }
        if (hive.ValueExists(key, "RowLines")) {
            const int lines = VariantToInt32(hive.Read(key, "RowLines"));
            if (lines >= 0 && lines <= 50) rowLines = lines;
        }
    } catch (const RegistryError&) {
        // A damaged layout leaves the grid as it was made.
    }
    return rowLines;
}

}  // namespace varnolt
