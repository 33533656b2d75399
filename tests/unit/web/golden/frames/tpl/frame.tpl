the frame set
