#pragma once

#include "ryString.h"

class ryTable;

// Converts tables to their XML text and back. Stateless; any thread.
class ryXmlHelper {
public:
    // Replaces xml with the table's XML text; empty and unset cells are left out.
    static void SaveTableToXml(const ryTable& table, ryString& xml);
    // Replaces the table's contents with those of xml. Throws on malformed XML (the table stays
    // untouched) and on XML that holds no table.
    static void LoadTableFromXml(ryTable& table, const ryString& xml);
};
