"""pfh.index takes its sources and out as str, bytes or os.PathLike, all to the same effect."""

import os

import pfh


def test_bytes_paths_index_what_str_paths_do(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    for n in (1, 2):
        header = pfh.build_header(file_number=n, file_name=f"F{n}", file_extension="TXT")
        (folder / f"F{n}.PFH").write_bytes(header + b"a body\n")
    directory = tmp_path / "PFHDIR.PFH"
    directory.write_bytes(b"".join(pfh.build_header(file_number=n) for n in (3, 4, 2)))
    # File number 2 twice: the reason names the other file.
    as_str = pfh.index([str(folder), str(directory)], str(tmp_path / "STR.PFH"), unique=True)
    as_bytes = pfh.index([os.fsencode(folder), os.fsencode(directory)],
                         os.fsencode(tmp_path / "BYTES.PFH"), unique=True)
    assert (as_bytes.headers, as_bytes.files) == (as_str.headers, as_str.files) == (4, 2)
    assert (tmp_path / "BYTES.PFH").read_bytes() == (tmp_path / "STR.PFH").read_bytes()
    assert [why for _, why in as_bytes.skipped] == [why for _, why in as_str.skipped]
