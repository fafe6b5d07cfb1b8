// Window placement and data-grid layouts in the user's hive, below the settings key:
//   SettingsKey\<window>            Top, Left, Width, Height (numbers)
//   SettingsKey\<window>\<grid>     RowLines (number); "0", "1", ... = "FIELD,width,1|0"
// The window and grid names are the stored keys the caller passes ("Form1", "G1"), not
// the widgets' object names, so a widget can be renamed without losing what people kept.
//
// A data grid is any QTableView. Its field names come from the model's horizontal header
// data for kFieldNameRole (the table adapters answer it with the record store's field
// name); a column without a field name there cannot be described and is skipped. The
// number of text lines per data row is the view's dynamic property "rowLines" (0 when
// it is not set).
#pragma once

#include <Qt>
#include <string>
#include <vector>

class QTableView;
class QWidget;

namespace varnolt {

// Header-data role that carries a column's field name ("MAIL").
inline constexpr int kFieldNameRole = Qt::UserRole + 77;

// A grid whose layout is kept, and the name it is kept under ("G1").
struct StoredGrid {
    QTableView* grid;
    std::string name;
};

// Writes the window's bounds and the layout of each of `grids` under its stored name. A
// refused write of the bounds or of RowLines throws RegistryError; a column value that
// cannot be written is skipped. A window or grid without a name is not saved.
void SaveWindowLayout(QWidget* window, const std::string& windowName,
                      const std::vector<StoredGrid>& grids = {});

// Applies the stored Top, Left, Width and Height that exist (each on its own, as stored,
// without checking the screen). False, changing nothing, when the window's key is missing
// (or the name is empty). Position is the frame's (move()), size the client area's
// (resize()), the same measures SaveWindowLayout writes.
bool RestoreWindowLayout(QWidget* window, const std::string& windowName);

// Applies a grid's stored column widths (only where the stored field is the column's
// field and the width is 10..5000 pixels). Returns the stored RowLines (0..50), or -1
// when none is stored; the caller applies it, as row heights are its own. Columns before
// `firstColumn` are left as they are (columns a grid adds later get their widths so).
int RestoreGridLayout(const StoredGrid& grid, const std::string& windowName, int firstColumn = 0);

}  // namespace varnolt
