#pragma once

#include "ryArray.h"
#include "ryString.h"

#include <cstdint>

class ryIni;

// One named column of a ryTable.
class ryTableColumn {
public:
    explicit ryTableColumn(const char* name) : mName(name) {}
    virtual ~ryTableColumn() = default;
    const ryString& GetName() const { return mName; }

private:
    ryString mName;
};

// The cells of one row, indexed by column; a cell never set is an empty slot.
class ryTableRow : public ryArray<ryString> {};

// Rows of text cells under uniquely named columns, both numbered from 0 in the order they were
// added. Operations never throw; indexes out of range are ignored. One thread at a time.
class ryTable {
public:
    ryTable() = default;
    ryTable(const ryTable&) = delete;
    ryTable& operator=(const ryTable&) = delete;
    virtual ~ryTable() = default;

    // The new column's index, or -1 (and no change) when the name exists (compared exactly).
    int32_t AddColumn(const char* name);
    int32_t GetIndexByName(const char* name) const;
    // The column's name, or an empty string out of range.
    const ryString& GetColumnName(int32_t column) const;
    int32_t AddRow();

    void SetCell(int32_t column, int32_t row, const char* text);
    void SetCell(int32_t column, int32_t row, const ryString& text);
    void SetCell(int32_t column, int32_t row, long value);
    void SetCell(int32_t column, int32_t row, int value) { SetCell(column, row, long(value)); }
    void SetCell(int32_t column, int32_t row, double value);
    // The cell, or a shared empty string (never to be changed) when out of range or never set.
    const ryString& GetCell(int32_t column, int32_t row) const;
    // The lowest row from firstRow on whose cell in column is set and equals value exactly (an
    // empty cell equals a null value); -1 when there is none.
    int32_t FindRow(int32_t column, const char* value, int32_t firstRow = 0) const;

    int32_t GetColumnCount() const { return mColumnCount; }
    int32_t GetRowCount() const { return mRowCount; }
    void Clear();

    // The table as one section of an INI file, which is saved.
    void SaveToIni(ryIni& ini, const char* section) const;
    void LoadFromIni(ryIni& ini, const char* section);

private:
    const ryString* FindCell(int32_t column, int32_t row) const;

    ryArray<ryTableColumn> mColumns;
    ryArray<ryTableRow> mRows;
    int32_t mColumnCount = 0;
    int32_t mRowCount = 0;
};
