/*
 * Binds the link to two named columns of the table, taking each column's port and stored vector; a
 * name is kept only when its column's port was found.
 */
#include "complink.h"

#include "datatable.h"

QovComparisonLink::QovComparisonLink(QovDataTable* table,
                                     const std::string& modelled,
                                     const std::string& measured) {
  // A null table leaves the link unbound, as the default constructor does.
  if (table == nullptr) return;
  modelPort = table->portForColumn(modelled);
  measurementPort = table->portForColumn(measured);
  modelColumn = table->vectorForColumn(modelled);
  measurementColumn = table->vectorForColumn(measured);
  if (modelPort != nullptr) modelName = modelled;
  if (measurementPort != nullptr) measurementName = measured;
}
