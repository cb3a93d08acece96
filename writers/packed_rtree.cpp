// A packed R-tree in SQLite's storage layout (see packed_rtree.h).
#include "packed_rtree.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>

namespace gdal_output {

namespace {

// The R-tree module's layout: a node is its depth (the root's only, two bytes),
// its number of cells (two bytes), and its cells: a row id or a child node
// (eight bytes) and the box, its four corners' coordinates as single
// precision floats, all big-endian.
constexpr int node_head_bytes = 4;
constexpr int cell_bytes = 8 + 4 * 4;

struct Cell {
    std::int64_t id = 0;           // a row id in a leaf; in a node above, its child's place in the level below
    float box[4] = {0, 0, 0, 0}; // min x, max x, min y, max y
};

using Node = std::vector<Cell>;

// The module's outward rounding of a coordinate to single precision.
constexpr double towards_zero = 1.0 - 1.0 / 8388608.0;
constexpr double away_from_zero = 1.0 + 1.0 / 8388608.0;

float rounded_down(double value)
{
    float rounded = static_cast<float>(value);
    if (rounded > value)
        rounded = static_cast<float>(value * (value < 0 ? away_from_zero : towards_zero));
    return rounded;
}

float rounded_up(double value)
{
    float rounded = static_cast<float>(value);
    if (rounded < value)
        rounded = static_cast<float>(value * (value < 0 ? towards_zero : away_from_zero));
    return rounded;
}

Cell leaf_cell(const IndexedBox& box)
{
    return Cell{box.id, {rounded_down(box.min_x), rounded_up(box.max_x), rounded_down(box.min_y), rounded_up(box.max_y)}};
}

Cell cell_around(const Node& node, std::int64_t place)
{
    Cell around{place, {node[0].box[0], node[0].box[1], node[0].box[2], node[0].box[3]}};
    for (const Cell& cell : node) {
        around.box[0] = std::min(around.box[0], cell.box[0]);
        around.box[1] = std::max(around.box[1], cell.box[1]);
        around.box[2] = std::min(around.box[2], cell.box[2]);
        around.box[3] = std::max(around.box[3], cell.box[3]);
    }
    return around;
}

// Twice the centre, which orders the cells as well.
double centre_x(const Cell& cell)
{
    return static_cast<double>(cell.box[0]) + static_cast<double>(cell.box[1]);
}

double centre_y(const Cell& cell)
{
    return static_cast<double>(cell.box[2]) + static_cast<double>(cell.box[3]);
}

// The leaves: the cells in vertical slices by their centres' x, each slice
// by their y, `per_node` to a leaf.
std::vector<Node> packed_leaves(std::vector<Cell> cells, std::size_t per_node)
{
    const std::size_t leaves = (cells.size() + per_node - 1) / per_node;
    const auto slices = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(leaves))));
    const std::size_t per_slice = slices * per_node;
    const auto by_x = [](const Cell& a, const Cell& b) { return centre_x(a) < centre_x(b) || (centre_x(a) == centre_x(b) && a.id < b.id); };
    const auto by_y = [](const Cell& a, const Cell& b) { return centre_y(a) < centre_y(b) || (centre_y(a) == centre_y(b) && a.id < b.id); };
    std::sort(cells.begin(), cells.end(), by_x);
    std::vector<Node> nodes;
    nodes.reserve(leaves);
    for (std::size_t first = 0; first < cells.size(); first += per_slice) {
        const auto slice_end = cells.begin() + static_cast<std::ptrdiff_t>(std::min(cells.size(), first + per_slice));
        std::sort(cells.begin() + static_cast<std::ptrdiff_t>(first), slice_end, by_y);
        for (auto cell = cells.begin() + static_cast<std::ptrdiff_t>(first); cell < slice_end;) {
            const auto node_end = cell + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(per_node), slice_end - cell);
            nodes.emplace_back(cell, node_end);
            cell = node_end;
        }
    }
    return nodes;
}

// The level above `level`: its nodes in their order, `per_node` to a node.
std::vector<Node> level_above(const std::vector<Node>& level, std::size_t per_node)
{
    std::vector<Node> above;
    above.reserve((level.size() + per_node - 1) / per_node);
    for (std::size_t k = 0; k < level.size(); ++k) {
        if (k % per_node == 0)
            above.emplace_back();
        above.back().push_back(cell_around(level[k], static_cast<std::int64_t>(k)));
    }
    return above;
}

void put_big_endian(std::string& blob, std::uint64_t value, int bytes)
{
    for (int b = bytes - 1; b >= 0; --b)
        blob.push_back(static_cast<char>((value >> (8 * b)) & 0xFF));
}

std::string node_blob(const Node& node, int depth, int node_bytes)
{
    std::string blob;
    blob.reserve(static_cast<std::size_t>(node_bytes));
    put_big_endian(blob, static_cast<std::uint64_t>(depth), 2);
    put_big_endian(blob, node.size(), 2);
    for (const Cell& cell : node) {
        put_big_endian(blob, static_cast<std::uint64_t>(cell.id), 8);
        for (const float coordinate : cell.box)
            put_big_endian(blob, std::bit_cast<std::uint32_t>(coordinate), 4);
    }
    blob.resize(static_cast<std::size_t>(node_bytes), '\0');
    return blob;
}

// Rows of a table as INSERT statements of some hundred rows each.
class Inserts {
public:
    Inserts(std::string table, const StatementSink& execute) : table_(std::move(table)), execute_(execute)
    {
    }

    void add(const std::string& row)
    {
        pending_ += (rows_ == 0 ? "INSERT INTO " + sql_quoted(table_, '"') + " VALUES " : std::string(",")) + "(" + row + ")";
        if (++rows_ == rows_a_statement)
            flush();
    }

    // The last rows' statement.
    void flush()
    {
        if (rows_ == 0)
            return;
        execute_(pending_);
        pending_.clear();
        rows_ = 0;
    }

    static constexpr int rows_a_statement = 500;
    std::string table_;
    const StatementSink& execute_;
    std::string pending_;
    int rows_ = 0;
};

std::string hex_of(const std::string& blob)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex = "X'";
    hex.reserve(blob.size() * 2 + 3);
    for (const char byte : blob) {
        const auto value = static_cast<unsigned char>(byte);
        hex += digits[value >> 4];
        hex += digits[value & 0x0F];
    }
    return hex + "'";
}

} // namespace

std::string sql_quoted(const std::string& text, char quote)
{
    std::string quoted(1, quote);
    for (const char c : text) {
        quoted += c;
        if (c == quote)
            quoted += quote;
    }
    return quoted + quote;
}

void fill_packed_rtree(const std::string& rtree, int node_bytes, std::vector<IndexedBox> boxes,
                       const StatementSink& execute)
{
    const int cells_a_node = (node_bytes - node_head_bytes) / cell_bytes;
    if (cells_a_node < 2)
        throw std::invalid_argument("R-tree nodes of " + std::to_string(node_bytes) + " bytes");
    if (boxes.empty())
        return;
    const auto per_node = static_cast<std::size_t>(cells_a_node);
    std::vector<Cell> cells;
    cells.reserve(boxes.size());
    for (const IndexedBox& box : boxes)
        cells.push_back(leaf_cell(box));
    boxes = {};
    // The levels from the leaves up to the root, one node.
    std::vector<std::vector<Node>> levels;
    levels.push_back(packed_leaves(std::move(cells), per_node));
    while (levels.back().size() > 1)
        levels.push_back(level_above(levels.back(), per_node));
    // Node numbers from the root, 1, down.
    std::vector<std::vector<std::int64_t>> numbers(levels.size());
    std::int64_t next = 1;
    for (std::size_t level = levels.size(); level-- > 0;)
        for (std::size_t k = 0; k < levels[level].size(); ++k)
            numbers[level].push_back(next++);
    execute("DELETE FROM " + sql_quoted(rtree + "_node", '"'));
    const int depth = static_cast<int>(levels.size()) - 1;
    {
        Inserts nodes(rtree + "_node", execute);
        for (std::size_t level = levels.size(); level-- > 0;)
            for (std::size_t k = 0; k < levels[level].size(); ++k) {
                Node node = levels[level][k];
                if (level > 0)
                    for (Cell& cell : node)
                        cell.id = numbers[level - 1][static_cast<std::size_t>(cell.id)];
                const bool root = level + 1 == levels.size();
                nodes.add(std::to_string(numbers[level][k]) + "," + hex_of(node_blob(node, root ? depth : 0, node_bytes)));
            }
        nodes.flush();
    }
    {
        Inserts rows(rtree + "_rowid", execute);
        for (std::size_t k = 0; k < levels[0].size(); ++k)
            for (const Cell& cell : levels[0][k])
                rows.add(std::to_string(cell.id) + "," + std::to_string(numbers[0][k]));
        rows.flush();
    }
    {
        Inserts parents(rtree + "_parent", execute);
        for (std::size_t level = 1; level < levels.size(); ++level)
            for (std::size_t k = 0; k < levels[level].size(); ++k)
                for (const Cell& cell : levels[level][k])
                    parents.add(std::to_string(numbers[level - 1][static_cast<std::size_t>(cell.id)]) + ","
                                + std::to_string(numbers[level][k]));
        parents.flush();
    }
}

} // namespace gdal_output
