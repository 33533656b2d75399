||set||title||Folders||
||include||head.inc||
<body>
||include||nav.inc||
<main>
<h1>Folders</h1>
<form method="post" action="||action||">
<input type="hidden" name="utoken" value="||utoken||">
<table>
<thead><tr><th>Folder</th><th>Messages</th><th>Unread</th><th>New</th><th>Size (KB)</th><th></th></tr></thead>
<tbody>
||begin_flist||
<tr><td><a href="||f_href||">||f_name||</a></td><td>||f_msgs||</td><td>||f_unread||</td><td>||f_new||</td><td>||f_size||</td><td>||f_newname|| ||f_rename|| ||f_delete||</td></tr>
||end_flist||
</tbody>
<tfoot><tr><td>Total</td><td>||f_tmsgs||</td><td>||f_tunread||</td><td>||f_tnew||</td><td>||f_tsize||</td><td></td></tr></tfoot>
</table>
</form>
</main>
||include||foot.inc||
