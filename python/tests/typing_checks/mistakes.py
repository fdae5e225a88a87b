"""Mistakes the stubs let mypy find: each line marked `# error` must be reported, and no other."""

import zeb_package as zp

app = zp.Application.sample()
app.tiles[0].physical_tile = "3"  # error
app.tiles[0].segmnts  # error
zp.Segment(adress=1)  # error
zp.Segment(1)  # error
view = zp.ApplicationView.open(b"")
view.tiles[0].segments[0].address.upper()  # error
view.tiles = []  # error
size: str = len(view.tiles[0].segments)  # error
zp.ProfileReport.read_file(3)  # error
