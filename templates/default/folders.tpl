||set||title||Folders||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Folders</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
||ifdef||info_msg||
<p class="info" role="status">||info_msg||</p>
||endif||
<div class="table-wrap">
<table>
<caption>Your folders</caption>
<thead><tr><th scope="col">Folder</th><th scope="col" class="num">Messages</th><th scope="col" class="num">Unread</th><th scope="col" class="num hide-narrow">New</th><th scope="col" class="num">Size (KB)</th><th scope="col">Rename or delete</th></tr></thead>
<tbody>
||begin_flist||
<tr class="f||f_id||"><th scope="row"><a href="||f_href||">||f_name||</a></th>
<td class="num" data-label="Messages">||f_msgs||</td><td class="num" data-label="Unread">||f_unread||</td><td class="num hide-narrow">||f_new||</td><td class="num" data-label="Size (KB)">||f_size||</td>
<td><form class="row manage" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||"><input type="hidden" name="dstfld" value="||f_id||">
<label class="sr-only" for="f_name||f_id||">New name for ||f_name||</label>
<input type="text" id="f_name||f_id||" name="f_name||f_id||" value="||f_name||" maxlength="24">
<button type="submit" name="fld_rename||f_id||" value="Rename">Rename</button>
<details><summary>Delete</summary><p>Delete the folder ||f_name||? Only an empty folder can be deleted.</p>
<button type="submit" name="fld_delete" value="Delete">Delete ||f_name||</button></details>
</form></td></tr>
||end_flist||
</tbody>
<tfoot><tr><th scope="row">Total</th><td class="num" data-label="Messages">||f_tmsgs||</td><td class="num" data-label="Unread">||f_tunread||</td><td class="num hide-narrow">||f_tnew||</td><td class="num" data-label="Size (KB)">||f_tsize||</td><td></td></tr></tfoot>
</table>
</div>
<h2>New folder</h2>
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<label>Name of the new folder
<input type="text" name="newname" maxlength="24" required>
</label>
<div class="buttons"><button type="submit" name="fld_create" value="Create">Create folder</button></div>
</form>
<h2>Trash</h2>
<form method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="cmd" value="empty_trash">
<div class="buttons"><button type="submit" class="second">Empty the trash</button></div>
</form>
</main>
||include||foot.inc||
