// The pictures of a capture: the frame as it is (shown at 4:3 by the file's display aspect), or
// enlarged to square pixels at 4:3 for sites that ignore a display aspect.
//
//   capturePicture(frameW, frameH, scale, sizeW, sizeH)   where the frame lands on the pictures
//   FrameScaler scaler(picture); scaler.scale(frame, out)   one frame onto one picture
//
// A frame W x H is shown 4:3, that is W x (W * 3 / 4) square pixels (320x200 as 320x240). With a
// scale N every frame pixel becomes a block of N columns and, for 320x200, 1.2 * N rows (whole rows:
// some rows of the frame get one more than others unless N is a multiple of 5). With a size the
// 4:3 picture is first enlarged by the whole multiple N nearest to the size, then area-filtered
// to it and centred on black: each output pixel is the mean of what it covers, so an edge between
// two frame pixels stays hard, blended over at most one output pixel.
#pragma once

#include <cstdint>
#include <vector>

struct CapturePicture {
    int frameWidth = 0, frameHeight = 0;   // what the program draws
    int width = 0, height = 0;             // the pictures written
    int left = 0, top = 0;                 // where the frame's picture lies on them
    int pictureWidth = 0, pictureHeight = 0;
    int multiple = 1;            // the whole-pixel enlargement before any filtering
    bool squarePixels = false;   // false: the frame as it is, to be shown at 4:3
};

// scale 0 and sizeW 0: the frame as it is; scale N: N * frameW x N * frameW * 3 / 4; a size: that
// size, with the 4:3 picture fitted into it.
CapturePicture capturePicture(int frameWidth, int frameHeight, uint32_t scale, int sizeWidth, int sizeHeight);

class FrameScaler {
public:
    explicit FrameScaler(const CapturePicture& picture);

    // frame: frameWidth x frameHeight pixels 0x00RRGGBB, top row first; out: width x height.
    void scale(const uint32_t* frame, uint32_t* out);

private:
    // One output pixel along an axis: the mean of taps (source index, weight in 1/256).
    struct Tap {
        int source;
        uint32_t weight;
    };
    struct Span {
        uint32_t first, count;   // into taps
    };
    struct Axis {
        std::vector<Tap> taps;
        std::vector<Span> spans;   // one per output pixel
    };
    static Axis makeAxis(int source, int enlarged, int target);

    CapturePicture picture_;
    Axis columns_, rows_;
    std::vector<uint32_t> across_;   // each frame row filtered across
    std::vector<uint32_t> sumsRb_;   // one output row's sums of the red and blue lanes
    std::vector<uint32_t> sumsG_;    // and of the green lane
};
