frame variant of frame
