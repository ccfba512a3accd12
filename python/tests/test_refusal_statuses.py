"""The library status that repair and verify give with a refusal."""

import pytest

import pfh

PFH_ERR_FILE_TOO_LARGE = 213


def test_a_file_larger_than_a_header_can_describe_has_the_librarys_status(tmp_path):
    path = tmp_path / "HUGE.PFH"
    header = pfh.build_header(file_number=7, file_name="HUGE")
    path.write_bytes(header)
    with open(path, "r+b") as f:
        f.truncate(2**32)  # sparse: one byte past what the 32-bit file size holds
    for call in (pfh.repair, pfh.verify):
        with pytest.raises(pfh.Error) as caught:
            call(path)
        assert caught.value.status == PFH_ERR_FILE_TOO_LARGE, call.__name__
        assert "larger" in str(caught.value)
    with open(path, "rb") as f:
        assert f.read(len(header)) == header
