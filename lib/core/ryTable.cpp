/*
 * Stores a grid of text cells in two owning arrays, columns by index and rows that each hold their
 * cells by column index, with separate counters giving the next free index. SetCell copies the
 * text in and GetCell reads it back by reference, with a shared empty string for gaps. SaveToIni
 * writes the whole grid as Rows, Cols, ColN and RowR.C keys of one section and reloads the INI
 * object from its file; LoadFromIni clears the table and rebuilds it from those keys.
 */
#include "ryTable.h"

#include "ryException.h"
#include "ryIni.h"

#include <memory>

namespace {

// Counts beyond this in an INI section are taken as a damaged file rather than a table.
constexpr int64_t kMaxIniCells = int64_t(1) << 20;
// The mode of an INI file that the table creates; it may hold settings of the user only.
constexpr mode_t kNewIniMode = 0600;

// A function-local static, created on first use; returned for any cell or column that is out of
// range or unset.
const ryString& EmptyText() {
    static const ryString empty;
    return empty;
}

// Appends value in the INI value encoding, so that a line feed cannot start a new line: CR
// dropped, line feed as "|", "^" and "|" escaped with "^".
void AppendIniValue(ryString& out, const ryString& value) {
    const char* data = value.GetText();
    // Example: a, CR, LF, b, |, c becomes "a|b^|c" followed by a line feed.
    for (int32_t i = 0; i < value.GetLength(); ++i) {
        char c = data[i];
        if (c == '\r')
            continue;
        if (c == '\n') {
            out.AppendChar('|');
            continue;
        }
        if (c == '^' || c == '|')
            out.AppendChar('^');
        out.AppendChar(c);
    }
    out.AppendChar('\n');
}

int32_t ReadCount(ryIni& ini, const char* section, const char* key) {
    // A missing key reads as "0", and a negative count becomes 0, so the loops in LoadFromIni do
    // not run.
    int value = ini.GetString(section, key, "0").ToInt();
    return value < 0 ? 0 : value;
}

} // namespace

int32_t ryTable::AddColumn(const char* name) {
    if (GetIndexByName(name) >= 0)
        return -1;
    std::unique_ptr<ryTableColumn> column(new ryTableColumn(name));
    // If the array refuses the slot, the unique_ptr still holds the column and deletes it on
    // return.
    if (!mColumns.SetAt(column.get(), mColumnCount, true))
        return -1;
    column.release(); // the array owns it now
    return mColumnCount++;
}

int32_t ryTable::GetIndexByName(const char* name) const {
    return mColumns.GetIndexByName(ryString(name));
}

const ryString& ryTable::GetColumnName(int32_t column) const {
    const ryTableColumn* found = column < mColumnCount ? mColumns.GetAt(column) : nullptr;
    return found ? found->GetName() : EmptyText();
}

int32_t ryTable::AddRow() {
    std::unique_ptr<ryTableRow> row(new ryTableRow());
    if (!mRows.SetAt(row.get(), mRowCount, true))
        return -1;
    row.release(); // the array owns it now
    return mRowCount++;
}

void ryTable::SetCell(int32_t column, int32_t row, const char* text) {
    SetCell(column, row, ryString(text));
}

void ryTable::SetCell(int32_t column, int32_t row, const ryString& text) {
    if (column < 0 || column >= mColumnCount || row < 0 || row >= mRowCount)
        return;
    ryTableRow* cells = mRows.GetAt(row);
    // The copy stays in a unique_ptr until the row takes it, so a refused SetAt or a missing row
    // frees it.
    std::unique_ptr<ryString> cell(new ryString(text));
    if (cells && cells->SetAt(cell.get(), column, true))
        cell.release(); // the row owns the copy now
}

void ryTable::SetCell(int32_t column, int32_t row, long value) {
    ryString text;
    text.Format("%ld", value);
    SetCell(column, row, text);
}

void ryTable::SetCell(int32_t column, int32_t row, double value) {
    ryString text;
    text.Format("%lf", value);
    SetCell(column, row, text);
}

const ryString* ryTable::FindCell(int32_t column, int32_t row) const {
    if (column < 0 || column >= mColumnCount || row < 0 || row >= mRowCount)
        return nullptr;
    const ryTableRow* cells = mRows.GetAt(row);
    return cells ? cells->GetAt(column) : nullptr;
}

const ryString& ryTable::GetCell(int32_t column, int32_t row) const {
    const ryString* cell = FindCell(column, row);
    return cell ? *cell : EmptyText();
}

int32_t ryTable::FindRow(int32_t column, const char* value, int32_t firstRow) const {
    if (column < 0 || column >= mColumnCount)
        return -1;
    for (int32_t row = firstRow < 0 ? 0 : firstRow; row < mRowCount; ++row) {
        const ryString* cell = FindCell(column, row);
        if (cell && *cell == value)
            return row;
    }
    return -1;
}

void ryTable::Clear() {
    mRows.ClearAll();
    mColumns.ClearAll();
    mRowCount = 0;
    mColumnCount = 0;
}

void ryTable::SaveToIni(ryIni& ini, const char* section) const {
    // Without a file name there is no file to write the section into or to reopen from.
    if (ini.GetName().IsEmpty())
        return;
    // A null section is written as the section named ".".
    const char* name = section ? section : ".";
    ryString text;
    text.Format("[%s]\nRows = %d\nCols = %d\n", name, int(mRowCount), int(mColumnCount));
    for (int32_t column = 0; column < mColumnCount; ++column) {
        text.AppendFormat("Col%d = ", int(column));
        AppendIniValue(text, GetColumnName(column));
    }
    for (int32_t row = 0; row < mRowCount; ++row) {
        for (int32_t column = 0; column < mColumnCount; ++column) {
            text.AppendFormat("Row%d.%d = ", int(row), int(column));
            AppendIniValue(text, GetCell(column, row));
        }
    }
    // The INI object offers no merge of a whole section, so the section goes in through the
    // file and the object reads the file back.
    ryString path(ini.GetName());
    try {
        // The old section is removed first so the appended one is its only copy; the line feed
        // check keeps the new header on a line of its own.
        ini.DeleteSection(name);
        ryString content = ini.GetContent();
        if (!content.IsEmpty() && content.CharAt(content.GetLength() - 1) != '\n')
            content.AppendChar('\n');
        content.Append(text);
        ini.ReplaceContent(content.GetText(), content.GetLength(), kNewIniMode);
        // Reopening reads the replaced file back, so the object's keys match what was written.
        ini.Open(path.GetText(), nullptr, false);
    } catch (const ryException& e) {
        ini.LogException(e, "ryTable::SaveToIni(%s)", name);
    }
}

void ryTable::LoadFromIni(ryIni& ini, const char* section) {
    Clear();
    int32_t rows = ReadCount(ini, section, "Rows");
    int32_t columns = ReadCount(ini, section, "Cols");
    // The product is taken in 64 bits so it cannot overflow; 2000 rows by 1000 columns gives
    // 2,000,000, above 1,048,576, and is refused.
    if (int64_t(rows) * columns > kMaxIniCells || rows > kMaxIniCells || columns > kMaxIniCells) {
        ini.Log("ryTable::LoadFromIni(%s) %d rows and %d columns refused", section ? section : ".",
                int(rows), int(columns));
        return;
    }
    ryString key;
    for (int32_t column = 0; column < columns; ++column) {
        key.Format("Col%d", int(column));
        // A missing column name reads as "Col", and a missing cell as "Val".
        AddColumn(ini.GetString(section, key.GetText(), "Col").GetText());
    }
    for (int32_t index = 0; index < rows; ++index) {
        // If AddRow fails it returns -1, and SetCell ignores that row.
        int32_t row = AddRow();
        for (int32_t column = 0; column < columns; ++column) {
            key.Format("Row%d.%d", int(index), int(column));
            SetCell(column, row, ini.GetString(section, key.GetText(), "Val"));
        }
    }
}
