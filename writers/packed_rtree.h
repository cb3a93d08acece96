// The spatial index of a GeoPackage layer built at once: an R-tree of the
// features' boxes packed bottom-up (sort-tile-recursive), written straight
// into the tables in which SQLite's R-tree module keeps it. The module's own
// inserts, one a feature, rebalance the tree each time: 0.6 s for 100 000
// polygons, more than writing the layer.
#ifndef ORVANTIS_PACKED_RTREE_H
#define ORVANTIS_PACKED_RTREE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gdal_output {

// A feature's box in the layer's coordinates.
struct IndexedBox {
    std::int64_t id = 0;
    double min_x = 0.0;
    double max_x = 0.0;
    double min_y = 0.0;
    double max_y = 0.0;
};

// `text` between `quote`s, each quote in it doubled: an SQL name between
// double quotes, a text between single ones.
std::string sql_quoted(const std::string& text, char quote);

// Where the statements go, each run as it comes.
using StatementSink = std::function<void(const std::string&)>;

// Fills the R-tree `rtree`, a two-dimensional one just made (its tables
// `rtree`_node, _rowid and _parent; its root, node 1, empty) whose nodes are
// `node_bytes` long, with `boxes`, by the SQL statements handed to `execute`
// (some hundred rows each). Each box is kept as the module keeps it: in
// single precision, rounded outwards.
void fill_packed_rtree(const std::string& rtree, int node_bytes, std::vector<IndexedBox> boxes,
                       const StatementSink& execute);

} // namespace gdal_output

#endif
