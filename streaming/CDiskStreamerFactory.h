// CDiskStreamerFactory: creates the streamer; the caller owns it.
#pragma once

class IDiskStreamer;

class CDiskStreamerFactory {
public:
    static IDiskStreamer* Create();
};
