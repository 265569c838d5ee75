// The row feed shared by Scale2x and Scale3x: each source row goes to the row
// function with the rows above and below it, in order from the top; the top and
// bottom rows stand in for their own missing neighbour rows.
#pragma once

template <int factor, typename P, typename RowFunction>
void for_each_source_row(P* dest, const P* src, int width, int height, int pitch, RowFunction row_function) {
    for (int y = 0; y < height; ++y) {
        const P* row = src + y * width;
        const P* above = y > 0 ? row - width : row;
        const P* below = y < height - 1 ? row + width : row;
        row_function(dest + factor * y * pitch, above, row, below);
    }
}
